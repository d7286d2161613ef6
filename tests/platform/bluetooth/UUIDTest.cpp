/*
 * Checks that bt::UUID parses 4-digit, 8-digit and dashed 36-character hex in either case and
 * prints its value in upper case, in the shortest form that keeps the value. A value on the
 * Bluetooth base UUID prints as 4 digits when its top 16 bits are zero, otherwise as 8; any other
 * value prints in full. Printed text must parse back to an equal UUID. Identifier accepts and
 * prints only the full form.
 */
#include "bluetooth/UUID.h"

#include <gtest/gtest.h>

namespace {

using bt::Identifier;
using bt::UUID;

// "0000180d" prints as "180D" because its top half is zero. The "…34FC" case differs from the base
// in its last digit, so it keeps all 36 characters.
TEST(UUID, TextIsCanonicalForEveryAcceptedForm) {
  const struct {
    const char* input;
    const char* text;
  } cases[] = {
      {"180d", "180D"},
      {"180D", "180D"},
      {"0000180d", "180D"},  // a 32-bit form of a 16-bit UUID
      {"0000180D-0000-1000-8000-00805F9B34FB", "180D"},
      {"0000180d-0000-1000-8000-00805f9b34fb", "180D"},
      {"1234ABCD", "1234ABCD"},
      {"1234abcd-0000-1000-8000-00805F9B34FB", "1234ABCD"},
      {"0000180D-0000-1000-8000-00805F9B34FC", "0000180D-0000-1000-8000-00805F9B34FC"},
      {"6e400001-b5a3-f393-e0a9-e50e24dcca9e", "6E400001-B5A3-F393-E0A9-E50E24DCCA9E"},
      {"0000", "0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto uuid = UUID::parse(c.input);
    EXPECT_TRUE(uuid.has_value());
    if (!uuid) continue;
    EXPECT_EQ(uuid->text(), c.text);
    EXPECT_EQ(UUID::parse(uuid->text()), uuid) << "text reads back";
  }
}

// Refused inputs: lengths other than 4, 8 and 36, non-hex characters, spaces at either end,
// braces, and dashes that are missing or misplaced.
TEST(UUID, RejectsEverythingElse) {
  for (const char* input :
       {"", "180", "180g", "18 0D", " 180D", "180D ", "12345", "0000180d-0000",
        "{0000180D-0000-1000-8000-00805F9B34FB}", "0000180D00000-1000-8000-00805F9B34FB",
        "0000180D-0000-1000-8000-00805F9B34FBX"}) {
    EXPECT_FALSE(UUID::parse(input).has_value()) << '"' << input << '"';
  }
}

TEST(UUID, ComparesByValue) {
  EXPECT_EQ(UUID::parse("180D"), UUID::parse("0000180D-0000-1000-8000-00805F9B34FB"));
  EXPECT_EQ(UUID::fromShort(0x180D), UUID::parse("180d"));
  EXPECT_NE(UUID::parse("180D"), UUID::parse("180F"));
}

TEST(Identifier, IsAlwaysTheLongUpperCaseForm) {
  const auto id = Identifier::parse("0000180d-0000-1000-8000-00805f9b34fb");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->text(), "0000180D-0000-1000-8000-00805F9B34FB");
  EXPECT_FALSE(Identifier::parse("180D").has_value());
}

TEST(Identifier, DeviceIDTextIsExactlyTheUpperCaseForm) {
  // Only the dashed 8-4-4-4-12 shape in upper-case hex passes. Lower case, a short last group, a
  // space in place of a dash, or a plain name all fail.
  EXPECT_TRUE(bt::isDeviceIDText("0A1B2C3D-0000-4000-8000-000000000001"));
  EXPECT_FALSE(bt::isDeviceIDText("0a1b2c3d-0000-4000-8000-000000000001"));
  EXPECT_FALSE(bt::isDeviceIDText("0A1B2C3D-0000-4000-8000-00000000000"));
  EXPECT_FALSE(bt::isDeviceIDText("0A1B2C3D 0000-4000-8000-000000000001"));
  EXPECT_FALSE(bt::isDeviceIDText("Thermo"));
}

}  // namespace
