#pragma once

#include <filesystem>

#include "installer/Errors.h"

namespace installer {

// The agent property list in the user's LaunchAgents folder, written by the user's own process
// (never by the privileged script): the folder is created when missing, a link at the folder
// or at the file is never followed, and the new file replaces the old one in one step.
// `existedBefore` tells whether a file was there already.
Outcome placeAgentFile(const std::filesystem::path& source, const std::filesystem::path& folder,
                       const std::filesystem::path& fileName, bool& existedBefore);

// Removes the agent property list (a link there is removed, not followed); a missing file is
// no error.
Outcome removeAgentFile(const std::filesystem::path& path);

}  // namespace installer
