#pragma once

#include <string>

#include "fmx/Types.h"

namespace fmx {

// A text value: UTF-16 code units inside. Bytes cross in the native encoding (UTF-8 here), in
// UTF-8 or in ISO 8859-1. Ill-formed UTF-8 becomes U+FFFD on the way in and unpaired surrogates
// become U+FFFD on the way out; in ISO 8859-1 every byte is a character on the way in, and a
// character the encoding lacks becomes one "?" on the way out. An encoding this interface does
// not know reads as the native one. Positions and sizes count code units and are clamped.
class Text {
 public:
  enum Encoding : int { kNative = 0, kUtf8 = 1, kIso8859_1 = 2 };
  static constexpr uint32 kEnd = 0xFFFFFFFFu;
  static constexpr uint32 kNotFound = 0xFFFFFFFFu;

  Text() = default;

  uint32 GetSize() const { return static_cast<uint32>(units_.size()); }

  // A null pointer assigns the empty text.
  void Assign(const char* bytes, Encoding encoding = kNative);
  void AssignWithLength(const char* bytes, uint32 length, Encoding encoding = kNative);
  void AssignUnicode(const unit16* units);
  // Keeps U+0000 units: the length says where the text ends.
  void AssignUnicodeWithLength(const unit16* units, uint32 length);

  void SetText(const Text& other, uint32 position = 0, uint32 size = kEnd);
  void AppendText(const Text& other, uint32 position = 0, uint32 size = kEnd);
  // A position past the end appends.
  void InsertText(const Text& other, uint32 position);
  void DeleteText(uint32 position, uint32 size = kEnd);

  // The position of the first occurrence at or after `position`, or kNotFound.
  uint32 Find(const Text& other, uint32 position) const;
  uint32 FindIgnoringCase(const Text& other, uint32 position) const;

  // Copies up to `size` units from `position`; no terminating zero is added.
  void GetUnicode(unit16* buffer, uint32 position, uint32 size) const;
  // Writes the units [position, position + size) as bytes, whole characters only, at most
  // bufferSize - 1 of them, then a zero byte. Nothing is written when bufferSize is 0.
  void GetBytes(char* buffer, uint32 bufferSize, uint32 position = 0, uint32 size = kEnd,
                Encoding encoding = kNative) const;

  // Lower-cases Latin (ASCII, Latin-1, Latin Extended-A), Greek and Cyrillic letters.
  Text& Lowercase();

  bool operator==(const Text& other) const { return units_ == other.units_; }
  bool operator!=(const Text& other) const { return units_ != other.units_; }

 private:
  std::u16string units_;
};

}  // namespace fmx
