#include "ble_api/JSONText.h"

#include <utf8.h>

#include <nlohmann/json.hpp>

namespace ble {
namespace {

// The length of the UTF-8 sequence a byte of 0x80 or above starts, 0 when none can start
// with it.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: {
      static constexpr char kDigits[] = "0123456789abcdef";
      const char escaped[] = {'\\', 'u', '0', '0', kDigits[c >> 4], kDigits[c & 0xF]};
      out.append(escaped, sizeof escaped);
    }
  }
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.push_back('"');
  std::size_t copied = 0;  // bytes of `text` already in `out`
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Valid sequences are copied; the rare text with an ill-formed one is left to the
      // library, whose way of replacing bytes is the one to keep.
      const std::size_t length = sequenceLength(c);
      const auto sequence = text.begin() + static_cast<std::ptrdiff_t>(i);
      if (length == 0 || length > text.size() - i ||
          utf8::find_invalid(sequence, sequence + static_cast<std::ptrdiff_t>(length)) !=
              sequence + static_cast<std::ptrdiff_t>(length)) {
        out.resize(start);
        out += nlohmann::ordered_json(std::string(text))
                   .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        return;
      }
      i += length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.data() + copied, i - copied);
    appendEscape(out, c);
    copied = ++i;
  }
  out.append(text.data() + copied, text.size() - copied);
  out.push_back('"');
}

void appendJSONNumber(std::string& out, double value) {
  out += nlohmann::ordered_json(value).dump();
}

}  // namespace ble
