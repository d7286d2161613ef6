#pragma once

#include "fmx/BinaryData.h"
#include "fmx/FixPt.h"
#include "fmx/Text.h"

namespace fmx {

// One value handed between the host and a plug-in: text with its locale, a number, a container,
// and the type the value natively has. A value set as text also reads as the number at its
// start; a value set as a number also reads as its decimal text.
class Data {
 public:
  enum DataType : int {
    kDTInvalid = 0,
    kDTText,
    kDTNumber,
    kDTDate,
    kDTTime,
    kDTTimeStamp,
    kDTBinary,
    kDTBoolean,
  };

  Data() = default;

  bool IsEmpty() const { return text_.GetSize() == 0 && binary_.GetCount() == 0; }
  DataType GetNativeType() const { return nativeType_; }
  const Locale& GetLocale() const { return locale_; }

  const Text& GetAsText() const { return text_; }
  const FixPt& GetAsNumber() const { return number_; }
  bool GetAsBoolean() const { return number_.AsFloat() != 0; }
  const BinaryData& GetBinaryData() const { return binary_; }

  errcode SetAsText(const Text& text, const Locale& locale, DataType nativeType = kDTText);
  void SetAsNumber(const FixPt& number, DataType nativeType = kDTNumber);
  errcode SetBinaryData(const BinaryData& binary, bool forceBinaryNativeType = true);
  void Clear(DataType newNativeType = kDTInvalid);

 private:
  Text text_;
  FixPt number_;
  Locale locale_;
  BinaryData binary_;
  DataType nativeType_ = kDTInvalid;
};

}  // namespace fmx
