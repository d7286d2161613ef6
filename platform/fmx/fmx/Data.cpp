#include "fmx/Data.h"

namespace fmx {

ErrorCode Data::SetAsText(const Text& text, const Locale& locale, Type nativeType) {
  text_ = text;
  locale_ = locale;
  nativeType_ = nativeType;
  binary_.RemoveAll();
  // The number is at the start: a short prefix holds any number a text can begin with.
  char prefix[3 * 64 + 1];
  text.GetBytes(prefix, sizeof prefix, 0, 64);
  number_ = FixPt::FromString(prefix);
  return kNoError;
}

void Data::SetAsNumber(const FixPt& number, Type nativeType) {
  number_ = number;
  nativeType_ = nativeType;
  binary_.RemoveAll();
  text_.Assign(number.AsString().c_str(), Text::kUtf8);
}

ErrorCode Data::SetBinaryData(const BinaryData& binary, bool forceBinaryNativeType) {
  binary_ = binary;
  if (forceBinaryNativeType) nativeType_ = kBinary;
  return kNoError;
}

void Data::Clear(Type newNativeType) {
  text_ = Text();
  number_ = FixPt();
  binary_.RemoveAll();
  nativeType_ = newNativeType;
}

}  // namespace fmx
