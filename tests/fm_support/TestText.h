/*
 * Builds fmx::Text from UTF-8 or UTF-16 and reads it back as UTF-16 units or UTF-8 bytes.
 * SessionEnv serves tests that only need a session: it has a fixed session id, and its Evaluate
 * always returns 1200 without evaluating.
 */
#pragma once

#include <string>

#include "fmx/FMX.h"

// Small helpers to build and read interface values in tests.
namespace fm_support_testing {

inline fmx::Text text(const std::string& utf8) {
  fmx::Text t;
  t.AssignWithLength(utf8.data(), static_cast<fmx::uint32>(utf8.size()), fmx::Text::kUtf8);
  return t;
}

inline fmx::Text unitsText(const std::u16string& units) {
  fmx::Text t;
  t.AssignUnicodeWithLength(reinterpret_cast<const fmx::unit16*>(units.data()),
                            static_cast<fmx::uint32>(units.size()));
  return t;
}

inline std::u16string units(const fmx::Text& t) {
  // GetSize counts UTF-16 units, so the buffer holds the text exactly.
  std::u16string u(t.GetSize(), u'\0');
  t.GetUnicode(reinterpret_cast<fmx::unit16*>(u.data()), 0, t.GetSize());
  return u;
}

inline std::string utf8(const fmx::Text& t) {
  // Three bytes per UTF-16 unit covers the longest UTF-8 form of any unit or pair, and the extra
  // byte leaves room for a terminator. c_str() then cuts the result at the first NUL.
  std::string bytes(t.GetSize() * 3 + 1, '\0');
  t.GetBytes(bytes.data(), static_cast<fmx::uint32>(bytes.size()));
  return bytes.c_str();
}

// An environment of a fixed session that evaluates nothing.
class SessionEnv : public fmx::ExprEnv {
 public:
  explicit SessionEnv(fmx::uptr session) : session_(session) {}
  fmx::ErrorCode Evaluate(const fmx::Text&, fmx::Data&) const override { return 1200; }
  fmx::uptr SessionID() const override { return session_; }

 private:
  fmx::uptr session_;
};

}  // namespace fm_support_testing
