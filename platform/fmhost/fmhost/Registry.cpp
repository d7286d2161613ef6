/*
 * Keeps the external functions and script steps that plug-ins register. Each kind sits in its own
 * map keyed by plug-in id and id, so each pair holds at most one entry and iteration follows key
 * order. Lookups by name scan the whole map and compare names after normalizeName. findFunction
 * and findScriptStep answer the first match in key order, while functionsNamed answers every
 * match.
 */
#include "fmhost/Registry.h"

#include "fmhost/Calculation.h"
#include "fmhost/Errors.h"

namespace fmhost {
namespace {

template <class Map>
auto findByName(const Map& map, std::string_view name) -> std::optional<typename Map::mapped_type> {
  // The wanted name is normalized once; each entry's name is normalized during the scan.
  const std::string wanted = normalizeName(name);
  for (const auto& [key, entry] : map)
    if (normalizeName(entry.name) == wanted) return entry;
  return std::nullopt;
}

}  // namespace

fmx::ErrorCode Registry::add(FunctionInfo function) {
  // An empty name or a null callback is refused before the key is checked, so it never takes a
  // slot.
  if (function.name.empty() || !function.function) return kErrorCalculation;
  Key key{function.pluginId, function.id};
  // A repeated key is refused and the first registration stays in place.
  if (functions_.count(key)) return kErrorAlreadyRegistered;
  functions_.emplace(key, std::move(function));
  return fmx::kNoError;
}

fmx::ErrorCode Registry::removeFunction(const fmx::QuadChar& pluginId, fmx::int16 id) {
  // erase reports how many entries it removed, and that count is 0 or 1 here, so 0 means nothing
  // was registered under the pair.
  return functions_.erase({pluginId, id}) ? fmx::kNoError : kErrorNotRegistered;
}

fmx::ErrorCode Registry::add(ScriptStepInfo step) {
  if (step.name.empty() || !step.function) return kErrorCalculation;
  Key key{step.pluginId, step.id};
  if (steps_.count(key)) return kErrorAlreadyRegistered;
  steps_.emplace(key, std::move(step));
  return fmx::kNoError;
}

fmx::ErrorCode Registry::removeScriptStep(const fmx::QuadChar& pluginId, fmx::int16 id) {
  return steps_.erase({pluginId, id}) ? fmx::kNoError : kErrorNotRegistered;
}

std::optional<FunctionInfo> Registry::findFunction(std::string_view name) const {
  return findByName(functions_, name);
}

std::vector<FunctionInfo> Registry::functionsNamed(std::string_view name) const {
  const std::string wanted = normalizeName(name);
  std::vector<FunctionInfo> named;
  for (const auto& [key, entry] : functions_)
    if (normalizeName(entry.name) == wanted) named.push_back(entry);
  return named;
}

std::optional<ScriptStepInfo> Registry::findScriptStep(std::string_view name) const {
  return findByName(steps_, name);
}

// Returns copies in key order, which is the order writeListing prints.
std::vector<FunctionInfo> Registry::functions() const {
  std::vector<FunctionInfo> all;
  for (const auto& [key, entry] : functions_) all.push_back(entry);
  return all;
}

std::vector<ScriptStepInfo> Registry::scriptSteps() const {
  std::vector<ScriptStepInfo> all;
  for (const auto& [key, entry] : steps_) all.push_back(entry);
  return all;
}

}  // namespace fmhost
