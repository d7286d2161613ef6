#include "fmx/Data.h"

#include <string>
#include <vector>

namespace fmx {

errcode Data::SetAsText(const Text& text, const Locale& locale, DataType nativeType) {
  text_ = text;
  locale_ = locale;
  nativeType_ = nativeType;
  binary_.RemoveAll();
  // Reading the leading number needs the bytes; a text of several megabytes is still cheap.
  std::vector<char> bytes(text.GetSize() * 3 + 1);
  text.GetBytes(bytes.data(), static_cast<uint32>(bytes.size()));
  number_ = FixPt::FromString(bytes.data());
  return kNoErr;
}

void Data::SetAsNumber(const FixPt& number, DataType nativeType) {
  number_ = number;
  nativeType_ = nativeType;
  binary_.RemoveAll();
  text_.Assign(number.AsString().c_str(), Text::kEncoding_UTF8);
}

errcode Data::SetBinaryData(const BinaryData& binary, bool forceBinaryNativeType) {
  binary_ = binary;
  if (forceBinaryNativeType) nativeType_ = kDTBinary;
  return kNoErr;
}

void Data::Clear(DataType newNativeType) {
  text_ = Text();
  number_ = FixPt();
  binary_.RemoveAll();
  nativeType_ = newNativeType;
}

}  // namespace fmx
