/*
 * String helpers for splitting and replacing text, digit checks and list lookups, and Base64
 * encoding and decoding with the alphabet in base64_chars.
 */
#include "fm_support/SupportUtilities.h"

#include <array>

namespace fm_support {

std::vector<std::string> split(std::string s, const std::string& delimiter) {
  std::vector<std::string> parts;
  if (delimiter.empty()) {
    if (!s.empty()) parts.push_back(std::move(s));
    return parts;
  }
  // Example: split("a\r\rb\r", "\r") gives "a", "", "b", "". The trailing empty part comes from
  // the check after erase. An empty input gives no parts.
  while (!s.empty()) {
    const auto found = s.find(delimiter);
    if (found == std::string::npos) {
      parts.push_back(std::move(s));
      break;
    }
    parts.push_back(s.substr(0, found));
    s.erase(0, found + delimiter.size());
    if (s.empty()) parts.emplace_back();
  }
  return parts;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  std::size_t position = 0;
  while ((position = s.find(from, position)) != std::string::npos) {
    s.replace(position, from.size(), to);
    // Skipping past the inserted text keeps a replacement that contains `from` from being replaced
    // again, so replacing "a" with "aa" ends.
    position += to.size();
  }
}

bool is_number(const std::string& s) {
  // No sign, point or space is accepted: "42" passes, while "-1" and "" fail.
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::int32_t indexOfStringInVector(const std::string& s, const std::vector<std::string>& list) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == s) return static_cast<std::int32_t>(i);
  return -1;
}

std::string base64_encode(const unsigned char* bytes, std::uint64_t length) {
  std::string encoded;
  encoded.reserve((length + 2) / 3 * 4);
  std::uint64_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) encoded += base64_chars[(group >> shift) & 0x3F];
  }
  const std::uint64_t rest = length - i;
  // One leftover byte yields two characters and "==", and two leftover bytes yield three
  // characters and "=". For example, a 4-byte input gives 8 characters.
  if (rest > 0) {
    std::uint32_t group = bytes[i] << 16;
    if (rest == 2) group |= bytes[i + 1] << 8;
    encoded += base64_chars[(group >> 18) & 0x3F];
    encoded += base64_chars[(group >> 12) & 0x3F];
    encoded += rest == 2 ? base64_chars[(group >> 6) & 0x3F] : '=';
    encoded += '=';
  }
  return encoded;
}

std::string base64_decode(const std::string& encoded) {
  std::array<int, 256> values;
  values.fill(-1);
  for (std::size_t i = 0; i < base64_chars.size(); ++i)
    values[static_cast<unsigned char>(base64_chars[i])] = static_cast<int>(i);

  std::string decoded;
  std::uint32_t group = 0;
  int count = 0;
  for (unsigned char c : encoded) {
    if (values[c] < 0) break;  // "=" and every other character end the text
    group = (group << 6) | values[c];
    if (++count == 4) {
      decoded += static_cast<char>((group >> 16) & 0xFF);
      decoded += static_cast<char>((group >> 8) & 0xFF);
      decoded += static_cast<char>(group & 0xFF);
      group = 0;
      count = 0;
    }
  }
  // Two leftover characters carry 12 bits, which is one byte plus 4 padding bits. Three carry 18
  // bits, which is two bytes plus 2. A single leftover character is dropped.
  if (count == 2) {
    decoded += static_cast<char>((group >> 4) & 0xFF);
  } else if (count == 3) {
    decoded += static_cast<char>((group >> 10) & 0xFF);
    decoded += static_cast<char>((group >> 2) & 0xFF);
  }
  return decoded;
}

}  // namespace fm_support
