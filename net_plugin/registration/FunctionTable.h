#pragma once

#include <span>
#include <string>
#include <string_view>

#include "fmx/FMX.h"

// What the plug-in registers with the host: one row per external function and its script step.
namespace halyon {

inline const fmx::QuadChar kPluginId{'D', 'R', 'H', 'Y'};

// Shown in every calculation dialog; may be evaluated on FileMaker Server.
inline constexpr fmx::uint32 kFunctionFlags = fmx::kDisplayInAllDialogs | fmx::kMayEvaluateOnServer;
// Every platform and device, and hosts still to come.
inline constexpr fmx::uint32 kScriptStepFlags = 0x00FF007E;
// A function's name and prototype are the localized string of this number plus its id.
inline constexpr unsigned long kFunctionStringBase = 100;
// A function's script step has this number plus the function's id.
inline constexpr fmx::int16 kScriptStepIdBase = 200;

struct StepParameter {
  std::string_view label;
  bool showInline;
};

struct RegistrationItem {
  fmx::int16 id;
  fmx::ExternalFunction handler;
  fmx::int16 minParameters;
  fmx::int16 maxParameters;
  fmx::uint32 flags;
  fmx::int16 stepId;
  std::string_view stepName;
  // Without a definition the step is never registered.
  bool stepDefined;
  // After the target parameter labelled "Result".
  std::span<const StepParameter> stepParameters;
};

// The rows in registration order.
std::span<const RegistrationItem> registrationTable();

// The row of a function id or of a script step id.
const RegistrationItem* findRegistrationItem(fmx::int16 functionOrStepId);

// The step's definition: one line of "<pluginstep>", the target parameter, one calculation
// parameter per row and "</pluginstep>", separated by single spaces; empty for a step without
// a definition.
std::string stepDefinition(const RegistrationItem& item);

}  // namespace halyon
