/*
 * Keeps text as UTF-16 units and does all editing, searching and case folding on those units.
 * Bytes are converted to units on the way in, and whole characters are encoded to bytes on the way
 * out. Every position and size is clamped through slice, so no request reads past the end.
 */
#include "fmx/Text.h"

#include <algorithm>
#include <cstring>

#include "fmx/Utf16.h"

namespace fmx {
namespace {

// Maps one unit to one unit, so lowercased text keeps its positions; units outside the listed
// ranges return unchanged.
char16_t lowercaseUnit(char16_t u) {
  if (u >= u'A' && u <= u'Z') return u + 0x20;
  if (u < 0xC0) return u;
  if (u <= 0xDE) return u == 0xD7 ? u : u + 0x20;  // Latin-1 capitals
  if (u == 0x130) return u'i';                     // capital I with dot above
  // In these ranges the capitals sit at even code points, so setting the low bit gives the small
  // letter: 0x100 becomes 0x101. 0x130 is caught first because its small form is 'i'.
  if (u >= 0x100 && u <= 0x137) return u | 1;      // Latin Extended-A pairs
  // Here the capitals sit at odd points instead, so only odd units move up by one: 0x139 becomes
  // 0x13A.
  if (u >= 0x139 && u <= 0x148) return (u & 1) ? u + 1 : u;
  if (u >= 0x14A && u <= 0x177) return u | 1;
  if (u == 0x178) return 0xFF;
  if (u >= 0x179 && u <= 0x17E) return (u & 1) ? u + 1 : u;
  if (u >= 0x391 && u <= 0x3AB && u != 0x3A2) return u + 0x20;  // Greek capitals
  if (u >= 0x400 && u <= 0x40F) return u + 0x50;                // Cyrillic
  if (u >= 0x410 && u <= 0x42F) return u + 0x20;
  return u;
}

std::u16string_view slice(const std::u16string& units, uint32 position, uint32 size) {
  const std::size_t start = std::min<std::size_t>(position, units.size());
  // Example: five units, position 7 and size kEnd give start 5 and count 0, an empty view.
  const std::size_t count = std::min<std::size_t>(size, units.size() - start);
  return std::u16string_view(units).substr(start, count);
}

}  // namespace

void Text::Assign(const char* bytes, Encoding encoding) {
  AssignWithLength(bytes, bytes ? static_cast<uint32>(std::strlen(bytes)) : 0, encoding);
}

void Text::AssignWithLength(const char* bytes, uint32 length, Encoding encoding) {
  if (!bytes) {
    units_.clear();
    return;
  }
  const std::string_view view(bytes, length);
  if (encoding == kIso8859_1) {
    units_ = utf16::fromLatin1(view);
  } else {
    utf16::assignFromUtf8(view, units_);
  }
}

void Text::AssignUnicode(const unit16* units) {
  uint32 length = 0;
  if (units)
    while (units[length] != 0) ++length;
  AssignUnicodeWithLength(units, length);
}

void Text::AssignUnicodeWithLength(const unit16* units, uint32 length) {
  units_.assign(units ? reinterpret_cast<const char16_t*>(units) : u"", units ? length : 0);
}

void Text::SetText(const Text& other, uint32 position, uint32 size) {
  units_ = std::u16string(slice(other.units_, position, size));
}

void Text::AppendText(const Text& other, uint32 position, uint32 size) {
  units_ += slice(other.units_, position, size);
}

void Text::InsertText(const Text& other, uint32 position) {
  units_.insert(std::min<std::size_t>(position, units_.size()), other.units_);
}

void Text::DeleteText(uint32 position, uint32 size) {
  if (position >= units_.size()) return;
  units_.erase(position, std::min<std::size_t>(size, units_.size() - position));
}

uint32 Text::Find(const Text& other, uint32 position) const {
  // A position equal to the size is still searched, so an empty text is found there.
  if (position > units_.size()) return kNotFound;
  const auto found = units_.find(other.units_, position);
  return found == std::u16string::npos ? kNotFound : static_cast<uint32>(found);
}

uint32 Text::FindIgnoringCase(const Text& other, uint32 position) const {
  // Both sides are lowercased copies; because folding keeps unit counts, the position found also
  // holds in the original.
  Text haystack = *this;
  Text needle = other;
  return haystack.Lowercase().Find(needle.Lowercase(), position);
}

void Text::GetUnicode(unit16* buffer, uint32 position, uint32 size) const {
  if (!buffer) return;
  const auto part = slice(units_, position, size);
  std::copy(part.begin(), part.end(), buffer);
}

void Text::GetBytes(char* buffer, uint32 bufferSize, uint32 position, uint32 size,
                    Encoding encoding) const {
  if (!buffer || bufferSize == 0) return;
  const auto part = slice(units_, position, size);
  const auto encodeCharacterAt =
      encoding == kIso8859_1 ? utf16::encodeLatin1CharacterAt : utf16::encodeCharacterAt;
  std::size_t written = 0;
  std::string character;
  for (std::size_t i = 0; i < part.size();) {
    character.clear();
    const std::size_t used = encodeCharacterAt(part, i, character);
    // A character that would not fit is dropped whole, with everything after it. With bufferSize
    // 4, "aé€" writes "a" and "é" (3 bytes) and then stops, which leaves room for the zero.
    if (written + character.size() > bufferSize - 1) break;
    std::memcpy(buffer + written, character.data(), character.size());
    written += character.size();
    i += used;
  }
  buffer[written] = '\0';
}

Text& Text::Lowercase() {
  for (auto& u : units_) u = lowercaseUnit(u);
  return *this;
}

}  // namespace fmx
