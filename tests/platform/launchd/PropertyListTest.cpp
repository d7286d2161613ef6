// Reading agent definitions from XML property lists.

#include <gtest/gtest.h>

#include <string>

#include "launchd/PropertyList.h"

namespace launchd {
namespace {

// Feeds XML text to readAgentDefinition and checks either the agent it returns or that it returns
// no agent along with a non-empty error. plist wraps each body in an XML declaration, a comment
// and a plist element, so every case also exercises skipping the prolog and comments.
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- an agent -->\n<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

TEST(PropertyListTest, ReadsTheKeysAnAgentNeeds) {
  // KeepAlive and ThrottleInterval are present but not checked, so keys that are not needed must
  // still be accepted when their values are well formed.
  const AgentDefinitionRead read = readAgentDefinition(plist(R"(<dict>
  <key>Label</key><string>com.example.agent</string>
  <key>ProgramArguments</key>
  <array><string>/opt/a b/prog</string><string>--flag=&lt;x&gt; &amp; &#x41;&#66;</string></array>
  <key>RunAtLoad</key><true/>
  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>
  <key>ThrottleInterval</key><integer>5</integer>
  <key>EnvironmentVariables</key>
  <dict><key>HBLE_SIM_WORLD</key><string>/tmp/w.json</string><key>EMPTY</key><string/></dict>
</dict>)"));
  ASSERT_TRUE(read.agent) << read.error;
  EXPECT_EQ(read.agent->label, "com.example.agent");
  // The space stays inside one argument, &lt; &gt; &amp; decode to their characters, and &#x41;
  // (hex) and &#66; (decimal) give A and B.
  EXPECT_EQ(read.agent->programArguments,
            (std::vector<std::string>{"/opt/a b/prog", "--flag=<x> & AB"}));
  EXPECT_TRUE(read.agent->runAtLoad);
  // Variables come back as pairs in document order, and an empty <string/> gives an empty value.
  EXPECT_EQ(read.agent->environmentVariables,
            (std::vector<std::pair<std::string, std::string>>{{"HBLE_SIM_WORLD", "/tmp/w.json"},
                                                              {"EMPTY", ""}}));
}

TEST(PropertyListTest, RunAtLoadDefaultsToFalse) {
  const AgentDefinitionRead read = readAgentDefinition(plist(
      "<dict><key>Label</key><string>l</string><key>ProgramArguments</key>"
      "<array><string>/bin/true</string></array></dict>"));
  ASSERT_TRUE(read.agent) << read.error;
  EXPECT_FALSE(read.agent->runAtLoad);
  // Without EnvironmentVariables the list is empty.
  EXPECT_TRUE(read.agent->environmentVariables.empty());
}

TEST(PropertyListTest, RefusesWhatCannotDefineAnAgent) {
  const std::string program =
      "<key>ProgramArguments</key><array><string>/bin/true</string></array>";
  // Forty nested arrays must be rejected by the reader's nesting limit rather than parsed.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<array>";
  for (int i = 0; i < 40; ++i) deep += "</array>";
  const struct {
    const char* name;
    std::string xml;
  } cases[] = {
      {"empty", ""},
      {"no plist element", "<dict></dict>"},
      {"top level array", plist("<array/>")},
      {"no label", plist("<dict>" + program + "</dict>")},
      {"empty label", plist("<dict><key>Label</key><string></string>" + program + "</dict>")},
      {"label not a string", plist("<dict><key>Label</key><true/>" + program + "</dict>")},
      {"no program", plist("<dict><key>Label</key><string>l</string></dict>")},
      {"empty program",
       plist("<dict><key>Label</key><string>l</string><key>ProgramArguments</key><array/></dict>")},
      {"argument not a string",
       plist("<dict><key>Label</key><string>l</string><key>ProgramArguments</key>"
             "<array><integer>1</integer></array></dict>")},
      {"RunAtLoad not a boolean",
       plist("<dict><key>Label</key><string>l</string>" + program +
             "<key>RunAtLoad</key><string>yes</string></dict>")},
      {"environment not a dictionary",
       plist("<dict><key>Label</key><string>l</string>" + program +
             "<key>EnvironmentVariables</key><array/></dict>")},
      {"unclosed string", plist("<dict><key>Label</key><string>l</dict>")},
      {"value without key", plist("<dict><string>l</string></dict>")},
      {"unknown entity", plist("<dict><key>Label</key><string>&bogus;</string>" + program + "</dict>")},
      {"NUL character reference",
       plist("<dict><key>Label</key><string>&#0;</string>" + program + "</dict>")},
      {"unknown element", plist("<dict><key>Label</key><data>AA==</data>" + program + "</dict>")},
      {"text after plist", plist("<dict/>") + "<dict/>"},
      {"nested too deeply",
       plist("<dict><key>Label</key><string>l</string>" + program + "<key>X</key>" + deep +
             "</dict>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AgentDefinitionRead read = readAgentDefinition(c.xml);
    // Each case must give both no agent and a message; an agent with an empty error, or an error
    // alongside an agent, fails.
    EXPECT_FALSE(read.agent);
    EXPECT_FALSE(read.error.empty());
  }
}

}  // namespace
}  // namespace launchd
