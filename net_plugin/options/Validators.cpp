/*
 * Classifies the optional parameter values of the external functions by what each value can be. A
 * value can be an encoding name from a fixed table, a terminator, or a timeout given as a number
 * or as digit text.
 */
#include "net_plugin/options/Validators.h"

#include <algorithm>
#include <string>

#include "fm_support/cFMUtils.h"
#include "net_plugin/encoding/DataEncoding.h"

namespace halyon {
namespace {

struct EncodingName {
  const char* name;
  int encoding;
};

// In the order they are tried.
constexpr EncodingName kEncodingNames[] = {
    {"", kEncodingUtf8},
    {"UTF-8", kEncodingUtf8},
    {"UTF-16", kEncodingUtf16},
    {"UTF-16BE", kEncodingUtf16BE},
    {"UTF-16LE", kEncodingUtf16LE},
    {"ASCII", kEncodingAscii},
    {"Hex", kEncodingHex},
};

// Only this many leading bytes of a text timeout are checked.
constexpr std::size_t kTimeoutBytesRead = 511;

}  // namespace

bool is_encoding(const fmx::Data& data, int& encoding) {
  // Only text values can name an encoding; a number such as 1 is refused.
  if (data.GetNativeType() != fmx::Data::kText) return false;
  const fmx::Text& text = data.GetAsText();
  for (const EncodingName& candidate : kEncodingNames) {
    fmx::Text name;
    name.Assign(candidate.name);
    // Each name is built as a FileMaker text and compared as one.
    if (text == name) {
      encoding = candidate.encoding;
      return true;
    }
  }
  return false;
}

bool can_be_terminator(const fmx::Data& data) {
  return data.IsEmpty() || data.GetNativeType() == fmx::Data::kText;
}

bool can_be_timeout(const fmx::Data& data) {
  // Any number passes, whatever its sign or size.
  if (data.GetNativeType() == fmx::Data::kNumber) return true;
  if (data.GetNativeType() != fmx::Data::kText) return false;
  std::string text = fm_support::cFMUtils::StringFromFmxText(data.GetAsText());
  // Bytes past the limit are dropped, so characters after the first 511 bytes are never checked.
  if (text.size() > kTimeoutBytesRead) text.resize(kTimeoutBytesRead);
  // The empty text passes, because all_of holds over no characters.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace halyon
