/*
 * Tests how loadPortFromConfig reads the port from the first JSON value of a file. It falls back
 * to 24026 when the file cannot be opened, is not valid JSON, or has no usable "port" member. The
 * cases also fix how each JSON type turns into a 32-bit int. Fractions truncate toward zero, and
 * floating point outside the int32 range falls back to 24026. Integers keep their low 32 bits, and
 * booleans give 1 or 0.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "helper/ConfigFile.h"

namespace helper {
namespace {

// Worked values: 4294968320 is 2^32 + 1024 and keeps 1024. 18446744073709551615 has all 32 low
// bits set and gives -1. 2147483647.5 truncates to the int32 maximum, while 2147483648.0 is past
// it.
TEST(ConfigFileTest, ThePortIsReadFromTheFirstJsonValueOrFallsBackTo24026) {
  struct Case {
    const char* why;
    std::string content;
    std::int32_t port;
  };
  const std::vector<Case> cases = {
      {"as the installer writes it", "{\n    \"port\": 24100\n}", 24100},
      {"text after the object", R"({"port": 1024} and then { broken)", 1024},
      {"a second object after the first", R"({"port": 1024}{"port": 2048})", 1024},
      {"other members", R"({"name": "x", "port": 3000, "more": [1, 2]})", 3000},
      {"port as a string", R"({"port": "1024"})", 24026},
      {"port with a fraction", R"({"port": 1024.9})", 1024},
      {"negative fraction truncates toward zero", R"({"port": -0.9})", 0},
      {"floating point beyond 32 bits", R"({"port": 1e300})", 24026},
      {"floating point just beyond 32 bits", R"({"port": 2147483648.0})", 24026},
      {"floating point at the 32-bit limit", R"({"port": 2147483647.5})", 2147483647},
      {"floating point below 32 bits", R"({"port": -2147483649.0})", 24026},
      {"integer beyond 32 bits keeps its low bits", R"({"port": 4294968320})", 1024},
      {"unsigned beyond 63 bits keeps its low bits", R"({"port": 18446744073709551615})", -1},
      {"negative port", R"({"port": -5})", -5},
      {"port above 65535", R"({"port": 70000})", 70000},
      {"port zero", R"({"port": 0})", 0},
      {"true", R"({"port": true})", 1},
      {"false", R"({"port": false})", 0},
      {"null", R"({"port": null})", 24026},
      {"array", R"({"port": [1024]})", 24026},
      {"object", R"({"port": {"port": 1024}})", 24026},
      {"no port member", R"({"Port": 1024})", 24026},
      {"top-level array", R"([{"port": 1024}])", 24026},
      {"top-level null", "null", 24026},
      {"top-level number", "1024", 24026},
      {"top-level string", R"("port")", 24026},
      {"empty file", "", 24026},
      {"white space only", " \n\t", 24026},
      {"syntax error", R"({"port": 1024,})", 24026},
      {"cut short", R"({"port": 10)", 24026},
      {"invalid UTF-8 before the port", "{\"a\": \"\xff\", \"port\": 1024}", 24026},
  };
  // Each case rewrites config.json in one temporary folder, and the return of `write` is passed as
  // the path.
  testing::TempDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(loadPortFromConfig(dir.write("config.json", c.content)), c.port) << c.why;
  }
}

// A missing file, a missing folder, and a folder given where a file is expected all give the
// default.
TEST(ConfigFileTest, AFileThatCannotBeOpenedGives24026) {
  testing::TempDir dir;
  EXPECT_EQ(loadPortFromConfig((dir.path() / "missing.json").string()), 24026);
  EXPECT_EQ(loadPortFromConfig((dir.path() / "no-folder" / "config.json").string()), 24026);
  EXPECT_EQ(loadPortFromConfig(dir.path().string()), 24026) << "a folder";
}

}  // namespace
}  // namespace helper
