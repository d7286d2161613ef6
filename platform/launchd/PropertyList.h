#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launchd {

// What an agent's property list tells launchd: the keys this stand-in acts on.
struct AgentDefinition {
  std::string label;
  std::vector<std::string> programArguments;
  bool runAtLoad = false;
  std::vector<std::pair<std::string, std::string>> environmentVariables;
};

// The agent definition in an XML property list, or the reason it cannot be read (in `error`).
// Only the plist elements dict, key, string, array, integer, real, true, false and date are
// understood; anything else, or a document without a string Label and a non-empty array of
// strings in ProgramArguments, is refused.
struct AgentDefinitionRead {
  std::optional<AgentDefinition> agent;
  std::string error;
};
AgentDefinitionRead readAgentDefinition(std::string_view xml);

}  // namespace launchd
