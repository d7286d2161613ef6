/*
 * Tests checkAllowList and isFunctionAllowed. checkAllowList reads a list file in which each line
 * gives a file name, a tab and the functions allowed to it separated by "|", and decides whether
 * the calling file may run a function. isFunctionAllowed consults that list only when the host is
 * flagged as on a server. A refusal sets the result to "?" and the last error to 24099, with a
 * message saying why. An allowance leaves both untouched, which the tests see because an earlier
 * error of -7 is set again before every check. TearDown resets the server flag and the mode paths,
 * so later tests start from the installed state.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "fm_support/LastError.h"
#include "fmhost/Host.h"
#include "net_plugin/servermode/AllowList.h"
#include "net_plugin/servermode/ServerHost.h"
#include "net_plugin/servermode/ServerModePaths.h"

namespace halyon {
namespace {

using helper::testing::TempDir;

// The messages are compared verbatim, so any change of wording in the code under test shows here.
constexpr const char* kCannotOpen =
    "Could not open file dravelPluginsAllowedFunctions.txt, please check permissions and try "
    "again";
constexpr const char* kCannotParse =
    "Could not parse file dravelPluginsAllowedFunctions.txt, please check formating and try again";
constexpr const char* kForbidden = "Function forbidden on server by configuration.";

constexpr const char* kListName = "dravelPluginsAllowedFunctions.txt";

// A host with the file Invoices open, and an earlier error in the session, so that a check
// that allows can be seen to leave the last error alone.
class AllowListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The open file is Invoices.fmp12, so a list line matches only by the exact name
    // "Invoices.fmp12" or by "Invoices" without its extension.
    host_.openFile("file:/Users/demo/Invoices.fmp12", {"Main"});
    env_ = host_.environment();
    setEarlierError();
  }
  void setEarlierError() {
    fmx::Data ignored;
    fm_support::setLastError(-7, "earlier", ignored, *env_, true, true);
  }
  void TearDown() override {
    setOnServer(false);
    setServerModePaths(installedServerModePaths());
  }

  std::string code() const {
    fmx::Data value;
    fm_support::getLastErrorCode(*env_, value);
    return fmhost::textOf(value.GetAsText());
  }
  std::string message() const {
    fmx::Data value;
    fm_support::getLastErrorMessage(*env_, value);
    return fmhost::textOf(value.GetAsText());
  }

  // The verdict, and the result and last error it left.
  struct Outcome {
    bool allowed;
    std::string result, code, message;
  };
  // Sets the earlier error and a result of "0" again before each call, so every case in a loop
  // starts from the same state, and a result still "0" shows that nothing was written.
  Outcome check(const std::string& list, const std::string& function) {
    setEarlierError();
    fmx::Data result = fmhost::dataOf("0");
    const bool allowed = checkAllowList(list, function, *env_, result);
    return {allowed, fmhost::textOf(result.GetAsText()), code(), message()};
  }

  fmhost::Host host_;
  std::unique_ptr<fmx::ExprEnv> env_;
  TempDir folder_;
};

// Rules the table pins down. The first line naming the calling file decides, and later lines are
// never parsed. Names and functions match exactly, including case and blanks. "any" allows every
// function only as the first entry. CRLF and a trailing "|" are tolerated. A malformed line before
// the deciding one refuses with the parse message.
TEST_F(AllowListTest, TheListDecidesForTheCallingFile) {
  const struct {
    const char* label;
    const char* content;
    const char* function;
    const char* refusal;  // null when allowed
  } cases[] = {
      {"listed", "Invoices.fmp12\tHyon_Send|Hyon_Receive\n", "Hyon_Send", nullptr},
      {"listed second", "Invoices.fmp12\tHyon_Send|Hyon_Receive\n", "Hyon_Receive", nullptr},
      {"not listed", "Invoices.fmp12\tHyon_Send|Hyon_Receive\n", "Hyon_Connect", kForbidden},
      {"name without extension", "Invoices\tHyon_Connect\n", "Hyon_Connect", nullptr},
      {"any first", "Invoices.fmp12\tany|Hyon_Send\n", "Hyon_Set", nullptr},
      {"any later is a name", "Invoices.fmp12\tHyon_Send|any\n", "Hyon_Set", kForbidden},
      {"ANY is a name", "Invoices.fmp12\tANY\n", "Hyon_Set", kForbidden},
      {"function names are exact", "Invoices.fmp12\thyon_send\n", "Hyon_Send", kForbidden},
      {"blanks count", "Invoices.fmp12\tHyon_Send \n", "Hyon_Send", kForbidden},
      {"file names are exact", "invoices.fmp12\tany\n", "Hyon_Send", kForbidden},
      {"other extension", "Invoices.fp7\tany\n", "Hyon_Send", kForbidden},
      {"other files only", "Orders.fmp12\tany\nOrders2\tany\n", "Hyon_Send", kForbidden},
      {"empty list file", "", "Hyon_Send", kForbidden},
      {"first deciding line wins", "Invoices\tHyon_Get\nInvoices.fmp12\tany\n", "Hyon_Send",
       kForbidden},
      {"lines after the deciding line are never read",
       "Invoices.fmp12\tHyon_Send\nno tab here\n\ta\tb\tc\n", "Hyon_Send", nullptr},
      {"no final line feed", "Orders\tany\nInvoices.fmp12\tHyon_Version", "Hyon_Version", nullptr},
      {"trailing separator", "Invoices.fmp12\tHyon_Send|", "Hyon_Send", nullptr},
      {"CRLF line ends", "Orders.fmp12\tany\r\nInvoices.fmp12\tHyon_Send|Hyon_Receive\r\n",
       "Hyon_Receive", nullptr},
      {"CRLF and a refusal", "Invoices.fmp12\tHyon_Send\r\n", "Hyon_Receive", kForbidden},
      {"a line without a tab before", "Orders.fmp12 any\nInvoices.fmp12\tany\n", "Hyon_Send",
       kCannotParse},
      {"an empty line before", "\nInvoices.fmp12\tany\n", "Hyon_Send", kCannotParse},
      {"two tabs", "Invoices.fmp12\tHyon_Send\tHyon_Get\n", "Hyon_Send", kCannotParse},
      {"empty function list", "Invoices.fmp12\t\n", "Hyon_Send", kCannotParse},
      {"empty function list, CRLF", "Invoices.fmp12\t\r\n", "Hyon_Send", kCannotParse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // folder_.write returns the path of the file it wrote, which becomes the list file to check.
    const Outcome outcome = check(folder_.write(kListName, c.content), c.function);
    EXPECT_EQ(outcome.allowed, c.refusal == nullptr);
    if (c.refusal) {
      EXPECT_EQ(outcome.result, "?");
      EXPECT_EQ(outcome.code, "24099");
      EXPECT_EQ(outcome.message, c.refusal);
    } else {
      EXPECT_EQ(outcome.result, "0");
      EXPECT_EQ(outcome.code, "-7");
      EXPECT_EQ(outcome.message, "earlier");
    }
  }
}

TEST_F(AllowListTest, WithoutAListFileEveryFunctionIsAllowed) {
  // Both a path in the folder that was never written and an empty path count as no list: the
  // function is allowed and the last error stays -7.
  for (const std::string& missing : {(folder_.path() / kListName).string(), std::string()}) {
    SCOPED_TRACE("'" + missing + "'");
    const Outcome outcome = check(missing, "Hyon_Connect");
    EXPECT_TRUE(outcome.allowed);
    EXPECT_EQ(outcome.code, "-7");
  }
}

// Root reads any file, so a root test drops to another user in a child process first.
TEST_F(AllowListTest, AListThatCannotBeReadRefusesEveryFunction) {
  const std::string list = folder_.write(kListName, "Invoices.fmp12\tany\n");
  // Mode 0 takes all rights from the list, while the folder's 0755 lets another user reach it, so
  // only the file itself cannot be read.
  ASSERT_EQ(::chmod(list.c_str(), 0), 0);
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
  // The child reports through its exit status: 0 when the refusal is right, 1 when it is wrong,
  // and 3 when it could not give up root's rights. Changing user in the child leaves the test
  // process unchanged.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit ends the child without running the process's atexit handlers or flushing the stdio
    // buffers it inherited from the parent.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const Outcome outcome = check(list, "Hyon_Send");
    ::_exit(!outcome.allowed && outcome.result == "?" && outcome.code == "24099" &&
                    outcome.message == kCannotOpen
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop root's rights to read the list";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unreadable list did not refuse with its message";
}

TEST_F(AllowListTest, OnlyAServerHostReadsTheList) {
  // The list allows only Hyon_Get to Invoices, so Hyon_Send is the function that shows whether the
  // list was read.
  setServerModePaths({folder_.path().string(), folder_.write(kListName, "Invoices\tHyon_Get\n")});
  {
    fmx::Data result = fmhost::dataOf("0");
    // Off a server the list is not consulted: Hyon_Send is allowed even though the list leaves it
    // out, and the result and earlier error stay.
    EXPECT_FALSE(is_on_server());
    EXPECT_TRUE(isFunctionAllowed("Hyon_Send", *env_, result));
    EXPECT_EQ(fmhost::textOf(result.GetAsText()), "0");
    EXPECT_EQ(code(), "-7");
  }

  setOnServer(true);
  EXPECT_TRUE(is_on_server());
  fmx::Data result = fmhost::dataOf("0");
  EXPECT_TRUE(isFunctionAllowed("Hyon_Get", *env_, result));
  // Both calls share one result; the refusal of Hyon_Send sets it to "?", after the allowed
  // Hyon_Get has left it at "0".
  EXPECT_FALSE(isFunctionAllowed("Hyon_Send", *env_, result));
  EXPECT_EQ(fmhost::textOf(result.GetAsText()), "?");
  EXPECT_EQ(code(), "24099");
  EXPECT_EQ(message(), kForbidden);
}

}  // namespace
}  // namespace halyon
