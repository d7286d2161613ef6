#pragma once

#include <string>
#include <string_view>

#include "fmx/Types.h"

namespace fmx {

// A number value.
class FixPt {
 public:
  explicit FixPt(int32 value = 0) : value_(value) {}

  void AssignInt(int32 value) { value_ = value; }
  void AssignInt64(int64 value) { value_ = static_cast<double>(value); }
  void AssignDouble(double value) { value_ = value; }

  // Truncated toward zero and saturated; not-a-number gives 0.
  int32 AsLong() const;
  int64 AsLong64() const;
  double AsFloat() const { return value_; }

  // Decimal text in the C locale: integers without a fraction, others with up to 15
  // significant digits; not-a-number and infinities give "?".
  std::string AsString() const;
  // The number at the start of `text` (after blanks), C locale; 0 when there is none.
  static FixPt FromString(std::string_view text);

  bool operator==(const FixPt& other) const { return value_ == other.value_; }

 private:
  double value_;
};

// A four-character code, such as a plug-in id.
class QuadChar {
 public:
  QuadChar() = default;
  QuadChar(char c0, char c1, char c2, char c3) : chars_{c0, c1, c2, c3} {}

  char operator[](int index) const { return chars_[index & 3]; }
  std::string AsString() const { return std::string(chars_, 4); }

  bool operator==(const QuadChar& other) const { return AsString() == other.AsString(); }
  bool operator<(const QuadChar& other) const { return AsString() < other.AsString(); }

 private:
  char chars_[4] = {0, 0, 0, 0};
};

// How a value's text is to be read; the host and plug-ins here use the system's.
class Locale {
 public:
  enum Type : int { kNone = 0, kSystem = 1 };
  explicit Locale(Type type = kSystem) : type_(type) {}
  Type GetType() const { return type_; }

 private:
  Type type_;
};

}  // namespace fmx
