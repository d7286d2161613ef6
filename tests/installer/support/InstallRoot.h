#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "applescript/AppleScript.h"
#include "applescript/ChildProcess.h"
#include "installer/Layout.h"
#include "installer/Names.h"

namespace installer::testing {

// Answers the prompt as told, and remembers the prompts it saw.
class ScriptedAuthorizer final : public applescript::Authorizer {
 public:
  explicit ScriptedAuthorizer(bool allow) : allow_(allow) {}
  bool authorize(const std::string& prompt) override {
    prompts.push_back(prompt);
    return allow_;
  }
  std::vector<std::string> prompts;

 private:
  bool allow_;
};

// A place to install into: the maker folder the test helper program reads its configuration
// from, and a fresh temporary folder holding the home, the temporary folder, the installer's
// resources (the test helper and a property list that starts it) and launchctl's state.
// Everything is stopped and removed again at the end.
class InstallRoot {
 public:
  InstallRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hble-installer-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::remove_all(INSTALLER_TEST_MAKER_FOLDER);
    std::filesystem::create_directories(std::filesystem::path(INSTALLER_TEST_MAKER_FOLDER).parent_path());
    for (const char* folder : {"home", "tmp", "Resources", "state"}) {
      std::filesystem::create_directories(root_ / folder);
    }
    layout_.makerFolder = INSTALLER_TEST_MAKER_FOLDER;
    layout_.home = root_ / "home";
    layout_.agentFolder = layout_.home / "Library/LaunchAgents";
    layout_.temporaryFolder = root_ / "tmp";
    layout_.resourceFolder = root_ / "Resources";
    std::filesystem::create_symlink(INSTALLER_TEST_HELPER, layout_.helperResource());
    std::ofstream(layout_.plistResource()) << agentPlist(layout_.installedProgram().string());
  }

  ~InstallRoot() {
    launchctl({"bootout", "gui/" + std::to_string(::getuid()) + "/" + kAgentLabel});
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    std::filesystem::remove_all(INSTALLER_TEST_MAKER_FOLDER, ignored);
  }
  InstallRoot(const InstallRoot&) = delete;
  InstallRoot& operator=(const InstallRoot&) = delete;

  const InstallerLayout& layout() const { return layout_; }
  const std::filesystem::path& root() const { return root_; }

  // The scripts' environment: the stand-in launchctl first on PATH, its state in this root.
  std::vector<std::string> environment() const {
    return {std::string("PATH=") + INSTALLER_TEST_LAUNCHCTL_DIR + ":/usr/bin:/bin:/usr/sbin:/sbin",
            "LAUNCHCTL_STATE_DIR=" + (root_ / "state").string(), "HOME=" + layout_.home.string()};
  }

  // Runs launchctl with this root's state; answers its exit status.
  int launchctl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{std::string(INSTALLER_TEST_LAUNCHCTL_DIR) + "/launchctl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string error;
    const auto outcome = applescript::runProcess(argv, environment(), error);
    return outcome ? outcome->exitStatus : -1;
  }

  // Whether launchd knows the helper's agent.
  bool agentLoaded() const {
    return launchctl({"print", "gui/" + std::to_string(::getuid()) + "/" + kAgentLabel}) == 0;
  }

  static std::string agentPlist(const std::string& program) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        << "\t<key>Label</key>\n\t<string>" << kAgentLabel << "</string>\n"
        << "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>" << escaped(program)
        << "</string>\n\t</array>\n\t<key>RunAtLoad</key>\n\t<true/>\n</dict>\n</plist>\n";
    return xml.str();
  }

 private:
  static std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (c == '&') {
        out += "&amp;";
      } else if (c == '<') {
        out += "&lt;";
      } else if (c == '\'') {
        out += "&apos;";
      } else {
        out += c;
      }
    }
    return out;
  }

  std::filesystem::path root_;
  InstallerLayout layout_;
};

// The permission bits of `path`, as in "755".
inline std::string modeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%o", info.st_mode & 07777);
  return text;
}

inline std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Files in `folder` whose names begin with the runner's prefix.
inline std::vector<std::string> leftoverScripts(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("hble-helperapp-installer-")) names.push_back(name);
  }
  return names;
}

}  // namespace installer::testing
