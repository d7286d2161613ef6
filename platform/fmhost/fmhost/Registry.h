#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fmx/ExprEnv.h"

namespace fmhost {

struct FunctionInfo {
  fmx::QuadChar pluginId;
  fmx::int16 id = 0;
  std::string name;
  std::string prototype;
  fmx::int16 minArgs = 0;
  fmx::int16 maxArgs = 0;  // fmx::kNoMaximum for no limit
  fmx::uint32 flags = 0;
  fmx::ExternalFunction function = nullptr;

  bool accepts(std::size_t count) const {
    return count >= static_cast<std::size_t>(minArgs < 0 ? 0 : minArgs) &&
           (maxArgs < 0 || count <= static_cast<std::size_t>(maxArgs));
  }
};

struct ScriptStepInfo {
  fmx::QuadChar pluginId;
  fmx::int16 id = 0;
  std::string name;
  std::string definition;
  std::string description;
  fmx::uint32 flags = 0;
  fmx::ExternalFunction function = nullptr;
};

// The functions and script steps the loaded plug-ins have registered. An id is taken once per
// plug-in; a name (compared ignoring case and blanks) may be registered under several ids, as a
// plug-in does when one handler serves two forms of a call.
class Registry {
 public:
  fmx::ErrorCode add(FunctionInfo function);
  fmx::ErrorCode removeFunction(const fmx::QuadChar& pluginId, fmx::int16 id);
  fmx::ErrorCode add(ScriptStepInfo step);
  fmx::ErrorCode removeScriptStep(const fmx::QuadChar& pluginId, fmx::int16 id);

  // Copies, so that a function may change the registry while it runs.
  std::optional<FunctionInfo> findFunction(std::string_view name) const;
  // Every function of that name, in id order.
  std::vector<FunctionInfo> functionsNamed(std::string_view name) const;
  std::optional<ScriptStepInfo> findScriptStep(std::string_view name) const;
  std::vector<FunctionInfo> functions() const;
  std::vector<ScriptStepInfo> scriptSteps() const;

 private:
  using Key = std::pair<fmx::QuadChar, fmx::int16>;
  std::map<Key, FunctionInfo> functions_;
  std::map<Key, ScriptStepInfo> steps_;
};

}  // namespace fmhost
