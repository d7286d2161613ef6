// Installing and removing the helper program for real, in a root of the test's own: the
// scripts run with bash, launchctl starts the installed helper, and the helper serves on the
// chosen port until it is uninstalled.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "InstallRoot.h"
#include "Sockets.h"
#include "installer/Installer.h"

namespace installer {
namespace {

using helper::testing::acceptsConnections;
using helper::testing::freeLoopbackPort;
using helper::testing::LoopbackSocket;
using testing::contentOf;
using testing::InstallRoot;
using testing::modeOf;
using testing::ScriptedAuthorizer;

// GET /version from the helper on `port`. The agent starts its program as bootstrap returns;
// the program binds its port a moment later.
std::optional<std::string> versionOn(int port) {
  // Polls every 10 ms for up to 30 s until the port accepts. From then on a single GET decides:
  // any answer other than 200 gives nullopt, with no retry.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (acceptsConnections(port)) {
      httplib::Client client("127.0.0.1", port);
      const auto answer = client.Get("/version");
      if (answer && answer->status == 200) return answer->body;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Whether a server can listen on `port` now, as one does (with SO_REUSEADDR, since connections
// that the helper closed may linger in TIME_WAIT).
bool serverCanListenOn(int port) {
  // True only when both bind and listen succeed on the loopback port; the socket is closed either
  // way.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool listening = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                         ::listen(fd, 1) == 0;
  ::close(fd);
  return listening;
}

// Members are built in declaration order, so the runner gets the root's layout and the authorizer
// only after both exist, and the installer gets the runner. The authorizer built with true answers
// yes and records each prompt text.
class InstallerTest : public ::testing::Test {
 protected:
  InstallRoot root_;
  ScriptedAuthorizer allow_{true};
  PrivilegedRunner runner_{root_.layout().temporaryFolder, allow_, root_.environment()};
  Installer installer_{root_.layout(), runner_};
};

TEST_F(InstallerTest, InstallsStartsReinstallsAndUninstallsTheHelper) {
  const InstallerLayout& layout = root_.layout();
  const int port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  EXPECT_FALSE(installer_.isInstalled());
  EXPECT_FALSE(std::filesystem::exists(layout.agentFolder)) << "a fresh account has none";

  // An Outcome tests false on success and points to a description on failure.
  const Outcome installed = installer_.install(port);
  ASSERT_FALSE(installed) << installed->description;
  // A full install asks exactly once.
  EXPECT_EQ(allow_.prompts, std::vector<std::string>{kInstallPrompt});
  EXPECT_TRUE(installer_.isInstalled());
  EXPECT_EQ(versionOn(port), "4.0.0.12");
  EXPECT_TRUE(root_.agentLoaded());

  const std::filesystem::path folder = layout.installFolder();
  // The port is written as JSON with a four-space indent and a final newline. With port 24026 the
  // file is "{\n    \"port\": 24026\n}\n".
  EXPECT_EQ(contentOf(folder / "config.json"), "{\n    \"port\": " + std::to_string(port) + "\n}\n");
  EXPECT_EQ(modeOf(folder / "config.json"), "644");
  EXPECT_EQ(modeOf(folder / "HBLE_HelperApp"), "755");
  EXPECT_EQ(modeOf(folder), "755");
  EXPECT_EQ(modeOf(layout.makerFolder), "755");
  EXPECT_EQ(installer_.plistDestPath(),
            (layout.home / "Library/LaunchAgents/com.dravelworks.hblehelperapp.plist").string());
  EXPECT_EQ(contentOf(installer_.plistDestPath()), contentOf(layout.plistResource()));
  EXPECT_EQ(modeOf(installer_.plistDestPath()), "644");
  // Every temporary script the runner wrote is gone once install returns.
  EXPECT_TRUE(testing::leftoverScripts(layout.temporaryFolder).empty());

  // The agent holding the port is unloaded before the port is tested.
  const Outcome again = installer_.install(port);
  ASSERT_FALSE(again) << again->description;
  // After a reinstall on the same port, the helper again answers on that port.
  EXPECT_EQ(versionOn(port), "4.0.0.12");

  const Outcome removed = installer_.uninstall();
  ASSERT_FALSE(removed) << removed->description;
  EXPECT_EQ(allow_.prompts.back(), kUninstallPrompt);
  // bootout waits for the program to end: the port is free the moment uninstall returns.
  EXPECT_FALSE(acceptsConnections(port));
  // With SO_REUSEADDR, only a process still holding the port would stop this bind, so connections
  // lingering in TIME_WAIT do not count.
  EXPECT_TRUE(serverCanListenOn(port));
  EXPECT_FALSE(installer_.isInstalled());
  EXPECT_FALSE(root_.agentLoaded());
  EXPECT_FALSE(std::filesystem::exists(layout.installFolder()));
  // Uninstalling removes the install folder but keeps its parent folder.
  EXPECT_TRUE(std::filesystem::is_directory(layout.makerFolder));
  EXPECT_FALSE(std::filesystem::exists(installer_.plistDestPath()));
  EXPECT_TRUE(testing::leftoverScripts(layout.temporaryFolder).empty());
}

TEST_F(InstallerTest, APortInUseStopsTheInstallationHalfWay) {
  // A socket held on a loopback port for the whole test, so the installer finds the port taken.
  const LoopbackSocket taken(true);
  ASSERT_GT(taken.port(), 0);
  const Outcome outcome = installer_.install(taken.port());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, ErrorKind::failed);
  EXPECT_EQ(outcome->description,
            "Port " + std::to_string(taken.port()) +
                " is already in use by another process. Please choose a different port or free "
                "this one, then try again.");
  // isInstalled still being true shows that the program was copied before the port check.
  EXPECT_TRUE(installer_.isInstalled()) << "nothing done before the port test is undone";
  EXPECT_FALSE(root_.agentLoaded());
}

TEST_F(InstallerTest, PortsOutOfRangeAndMissingResourcesFailBeforeThePrompt) {
  // Values just outside both ends of 1024 to 65535, plus zero, a negative value and the largest
  // 64-bit value, all give invalidPort without any prompt.
  for (const std::int64_t port : {std::int64_t{1023}, std::int64_t{65536}, std::int64_t{0},
                                  std::int64_t{-24026}, INT64_MAX}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(installer_.install(port), invalidPort());
  }
  EXPECT_EQ(invalidPort().description, "Port must be a number between 1024 and 65535.");
  EXPECT_TRUE(allow_.prompts.empty());

  const InstallerLayout& layout = root_.layout();
  std::filesystem::remove(layout.plistResource());
  // With only the agent file missing, it is the one reported; with both missing, the helper
  // program is reported. So the helper is checked first.
  EXPECT_EQ(installer_.install(24026), bundleResourceMissing("com.dravelworks.hblehelperapp.plist"));
  std::filesystem::remove(layout.helperResource());
  const Outcome neither = installer_.install(24026);
  EXPECT_EQ(neither, bundleResourceMissing("HBLE_HelperApp"));
  EXPECT_EQ(neither->description, "Could not find \"HBLE_HelperApp\" inside the app bundle.");
  EXPECT_TRUE(allow_.prompts.empty());
  EXPECT_FALSE(std::filesystem::exists(layout.agentFolder));
}

TEST_F(InstallerTest, ACancelledPromptLeavesNothingBehind) {
  ScriptedAuthorizer cancel(false);
  const PrivilegedRunner runner(root_.layout().temporaryFolder, cancel, root_.environment());
  const Installer installer(root_.layout(), runner);
  EXPECT_EQ(installer.install(24026), cancelled());
  EXPECT_EQ(cancel.prompts, std::vector<std::string>{kInstallPrompt});
  EXPECT_FALSE(installer.isInstalled());
  EXPECT_FALSE(std::filesystem::exists(installer.plistDestPath()));
  // Uninstall also returns cancelled although nothing is installed, so its prompt comes before it
  // looks at what is there.
  EXPECT_EQ(installer.uninstall(), cancelled());
  EXPECT_TRUE(testing::leftoverScripts(root_.layout().temporaryFolder).empty());
}

TEST_F(InstallerTest, UninstallingWhatIsNotInstalledSucceeds) {
  EXPECT_FALSE(installer_.uninstall());
  EXPECT_FALSE(installer_.isInstalled());
}

TEST_F(InstallerTest, IsInstalledLooksOnlyAtTheProgram) {
  std::filesystem::create_directories(root_.layout().installFolder());
  // A folder without the program does not count as installed.
  EXPECT_FALSE(installer_.isInstalled());
  std::ofstream(root_.layout().installedProgram()) << "";
  EXPECT_TRUE(installer_.isInstalled());
}

TEST_F(InstallerTest, TheAgentFileIsNeverWrittenThroughALink) {
  const InstallerLayout& layout = root_.layout();
  const std::filesystem::path elsewhere = root_.root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);

  // A link in place of the file is replaced, and what it pointed to is left alone.
  std::filesystem::create_directories(layout.agentFolder);
  std::ofstream(elsewhere / "target") << "keep";
  std::filesystem::create_symlink(elsewhere / "target", installer_.plistDestPath());
  ScriptedAuthorizer cancel(false);
  const PrivilegedRunner runner(layout.temporaryFolder, cancel, root_.environment());
  const Installer installer(layout, runner);
  EXPECT_EQ(installer.install(24026), cancelled());
  EXPECT_EQ(contentOf(elsewhere / "target"), "keep");
  // The link in place of the agent file is gone even though the prompt was cancelled, and the file
  // it pointed to still holds "keep".
  EXPECT_FALSE(std::filesystem::is_symlink(installer.plistDestPath()));

  // A link in place of the folder is refused before any prompt.
  std::filesystem::remove_all(layout.agentFolder);
  std::filesystem::create_directory_symlink(elsewhere, layout.agentFolder);
  const Outcome refused = installer.install(24026);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, ErrorKind::file);
  // The prompt count stays at one: the linked folder is refused as a file error before any prompt,
  // and nothing is written through it.
  EXPECT_EQ(cancel.prompts.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "com.dravelworks.hblehelperapp.plist"));
}

}  // namespace
}  // namespace installer
