/*
 * Tests the SupportUtilities string helpers, Base64 coding, and the per-job status and result
 * files. The pure helpers run as tables. The file tests use StatusFiles, which gives each test a
 * fresh mkdtemp folder and removes it afterwards. The status and result functions take a job id
 * and an optional folder, which defaults to the temporary directory, and store status_<id>.txt and
 * result_<id>.txt there; a missing or refused file reads as <QEV_NOT_EXISTS>.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fm_support/SupportUtilities.h"

namespace fm_support {
namespace {

using Strings = std::vector<std::string>;

// Each delimiter occurrence splits, so leading, trailing and doubled delimiters give empty parts.
// Empty text, however, gives no parts rather than one empty part.
TEST(Split, Table) {
  const struct {
    std::string text;
    std::string delimiter;
    Strings parts;
  } cases[] = {
      {"a\rb", "\r", {"a", "b"}},
      {"a\r", "\r", {"a", ""}},
      {"\ra", "\r", {"", "a"}},
      {"a\r\rb", "\r", {"a", "", "b"}},
      {"", "\r", {}},
      {"\r", "\r", {"", ""}},
      {"key", "=", {"key"}},
      {"key=value=more", "=", {"key", "value", "more"}},
      {"a\r\nb\r\n", "\r\n", {"a", "b", ""}},
      {"a\rb", "", {"a\rb"}},  // an empty delimiter does not split
      {"", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text, c.delimiter), c.parts) << c.text;
}

// Matches are replaced left to right without overlap: in aaaa the two aa pairs each become a,
// which gives aa.
TEST(ReplaceAll, Table) {
  const struct {
    std::string text, from, to, result;
  } cases[] = {
      {"aaaa", "aa", "a", "aa"},
      {"abc", "b", "bb", "abbc"},  // inserted text is not searched again
      {"\r\n", "\r\n", "\r", "\r"},
      {"abc", "", "x", "abc"},  // an empty search text changes nothing
      {"", "a", "b", ""},
      {"abcabc", "abc", "", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    replaceAll(text, c.from, c.to);
    EXPECT_EQ(text, c.result) << c.text << " " << c.from;
  }
}

// Only non-empty runs of the ASCII digits 0 to 9 count, with no limit on length, as the 30-digit
// row shows. Signs, blanks, points, exponents and other scripts' digits are rejected.
TEST(Numbers, DigitRuns) {
  for (const char* yes : {"0", "007", "123456789012345678901234567890"})
    EXPECT_TRUE(is_number(yes)) << yes;
  for (const char* no : {"", "-1", "1.5", " 1", "1 ", "+1", "1e3", "١"})
    EXPECT_FALSE(is_number(no)) << no;
}

// The first match wins, comparison is case sensitive, and -1 means not found.
TEST(Lists, IndexOfString) {
  const Strings list{"a", "B", "a"};
  EXPECT_EQ(indexOfStringInVector("a", list), 0);
  EXPECT_EQ(indexOfStringInVector("B", list), 1);
  EXPECT_EQ(indexOfStringInVector("b", list), -1);
  EXPECT_EQ(indexOfStringInVector("a", {}), -1);
}

// Output is padded with = to a multiple of four characters. Decoding restores the bytes exactly,
// NUL and high bytes included.
TEST(Base64, EncodeAndDecode) {
  const struct {
    std::string bytes;
    std::string encoded;
  } cases[] = {
      {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
      {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()),
              c.encoded);
    EXPECT_EQ(base64_decode(c.encoded), c.bytes);
  }
  // Decoding stops at the first character outside the alphabet or at =, and keeps what it has.
  // Leftover characters give as many whole bytes as they hold: one gives none, two give one, three
  // give two.
  const struct {
    std::string encoded;
    std::string bytes;
  } stops[] = {
      {"YWJj YWJj", "abc"},   // stops at the blank
      {"YWI=YWJj", "ab"},     // and at the fill character
      {"YWJj\nYWJj", "abc"},  // and at a line break
      {"Y", ""},              // a single character gives nothing
      {"YW", "a"},
      {"YWJ", "ab"},
  };
  for (const auto& c : stops) EXPECT_EQ(base64_decode(c.encoded), c.bytes) << c.encoded;
}

class StatusFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "status_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

// Status is rewritten on each set, while results are appended, so two results read back as 12.
// Status data may hold NUL and carriage returns and comes back unchanged.
TEST_F(StatusFiles, StatusIsReplacedAndResultsAppended) {
  EXPECT_EQ(getScriptStatus("job-1", dir), "<QEV_NOT_EXISTS>");
  EXPECT_EQ(getScriptResult("job-1", dir), "<QEV_NOT_EXISTS>");
  setScriptStatus("job-1", "1", dir);
  setScriptStatus("job-1", "2", dir);
  EXPECT_EQ(getScriptStatus("job-1", dir), "2");
  setScriptResult("job-1", "1", dir);
  setScriptResult("job-1", "2", dir);
  EXPECT_EQ(getScriptResult("job-1", dir), "12");
  setScriptStatus("job-1", std::string("bin\0ary\r", 8), dir);
  EXPECT_EQ(getScriptStatus("job-1", dir), std::string("bin\0ary\r", 8));
  EXPECT_TRUE(std::filesystem::exists(dir + "/status_job-1.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/result_job-1.txt"));
}

// Both files are created with mode 0600: read and write for the owner only.
TEST_F(StatusFiles, FilesAreOwnerOnly) {
  setScriptStatus("A_b-9", "x", dir);
  setScriptResult("A_b-9", "x", dir);
  for (const char* name : {"/status_A_b-9.txt", "/result_A_b-9.txt"}) {
    SCOPED_TRACE(name);
    struct stat info {};
    EXPECT_EQ(stat((dir + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

// Accepted ids elsewhere use only letters, digits, underscores and hyphens. Each id here is empty
// or holds a slash, dot, blank, line break or non-ASCII letter, and writes nothing, so the folder
// stays empty.
TEST_F(StatusFiles, BadIdsAreRefused) {
  for (const char* id : {"", "../x", "a/b", "a b", "a.b", "x\n", "é"}) {
    setScriptStatus(id, "x", dir);
    setScriptResult(id, "x", dir);
    EXPECT_EQ(getScriptStatus(id, dir), "<QEV_NOT_EXISTS>") << id;
    EXPECT_EQ(getScriptResult(id, dir), "<QEV_NOT_EXISTS>") << id;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// When the file name is a symbolic link, set writes nothing through it and get reports the file as
// missing.
TEST_F(StatusFiles, LinksAreNotFollowed) {
  const std::string target = dir + "/target";
  std::ofstream(target) << "precious";
  ASSERT_EQ(symlink(target.c_str(), (dir + "/status_s.txt").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), (dir + "/result_s.txt").c_str()), 0);
  setScriptStatus("s", "overwritten", dir);
  setScriptResult("s", "appended", dir);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_EQ(getScriptStatus("s", dir), "<QEV_NOT_EXISTS>");
}

// Without a folder argument the files go to TMPDIR, which is afterwards restored or unset.
TEST_F(StatusFiles, TheDefaultFolderIsTheTemporaryDirectory) {
  const char* saved = std::getenv("TMPDIR");
  const std::string savedValue = saved ? saved : "";
  setenv("TMPDIR", dir.c_str(), 1);
  setScriptStatus("default", "s");
  setScriptResult("default", "r");
  EXPECT_EQ(getScriptStatus("default"), "s");
  EXPECT_EQ(getScriptResult("default"), "r");
  if (saved)
    setenv("TMPDIR", savedValue.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_TRUE(std::filesystem::exists(dir + "/status_default.txt"));
}

}  // namespace
}  // namespace fm_support
