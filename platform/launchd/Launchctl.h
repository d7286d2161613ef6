#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace launchd {

// The `launchctl` command for user GUI domains ("gui/UID"), its state kept under `stateRoot`:
//   bootstrap gui/UID PLIST      loads the agent and starts its program when RunAtLoad is true
//   bootout gui/UID PLIST        stops and unloads the agent loaded from PLIST
//   bootout gui/UID/LABEL        the same, by label
//   enable gui/UID/LABEL         marks the service enabled
//   print gui/UID/LABEL          describes a loaded service; status 113 for an unknown one
// Answers the exit status; messages go to `out` and `err`.
int launchctl(const std::vector<std::string>& arguments, const std::filesystem::path& stateRoot,
              std::ostream& out, std::ostream& err);

// The state folder: $LAUNCHCTL_STATE_DIR, else $XDG_RUNTIME_DIR/launchctl, else
// $HOME/.local/state/launchctl; empty when none of them is set.
std::filesystem::path defaultStateRoot();

}  // namespace launchd
