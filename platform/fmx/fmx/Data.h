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
  enum Type : int {
    kInvalid = 0,
    kText,
    kNumber,
    kDate,
    kTime,
    kTimestamp,
    kBinary,
    kBoolean,
  };

  Data() = default;

  bool IsEmpty() const { return text_.GetSize() == 0 && binary_.GetCount() == 0; }
  Type GetNativeType() const { return nativeType_; }
  const Locale& GetLocale() const { return locale_; }

  const Text& GetAsText() const { return text_; }
  const FixPt& GetAsNumber() const { return number_; }
  bool GetAsBoolean() const { return number_.AsFloat() != 0; }
  const BinaryData& GetBinaryData() const { return binary_; }

  ErrorCode SetAsText(const Text& text, const Locale& locale, Type nativeType = kText);
  void SetAsNumber(const FixPt& number, Type nativeType = kNumber);
  ErrorCode SetBinaryData(const BinaryData& binary, bool forceBinaryNativeType = true);
  void Clear(Type newNativeType = kInvalid);

 private:
  Text text_;
  FixPt number_;
  Locale locale_;
  BinaryData binary_;
  Type nativeType_ = kInvalid;
};

}  // namespace fmx
