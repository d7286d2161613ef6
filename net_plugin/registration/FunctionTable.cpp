/*
 * Holds the fixed table of everything the plug-in registers. Each row pairs a function id with its
 * handler, parameter counts, flags, script step id, step name and step parameters. The table is
 * exposed as a span, looked up by either a function id or a step id, and turned into the text
 * definition of a row's script step. Rows 2 and 7 share one handler and are told apart only by the
 * id passed to it.
 */
#include "net_plugin/registration/FunctionTable.h"

#include "net_plugin/functions/ExternalFunctions.h"

namespace halyon {
namespace {

// Array order sets the step parameter ids. stepDefinition numbers them 0, 1, … after the target
// parameter. The flag adds showinline to that parameter.
constexpr StepParameter kVersionStep[] = {{"versionFormat", true}};
constexpr StepParameter kSendToHostStep[] = {{"host", true},
                                             {"port", true},
                                             {"connectionOptions", true},
                                             {"terminator", false},
                                             {"data", true}};
constexpr StepParameter kStartServerStep[] = {
    {"port", true}, {"connectionOptions", true}, {"terminator", false}};
constexpr StepParameter kStopServerStep[] = {{"serverID", true}};
constexpr StepParameter kConnectStep[] = {
    {"host", true}, {"port", true}, {"connectionOptions", true}, {"terminator", false}};
constexpr StepParameter kDisconnectStep[] = {{"connectionID", true}};
constexpr StepParameter kSendOnConnectionStep[] = {
    {"connectionID", true}, {"encoding", false}, {"terminator", false}, {"data", true}};
constexpr StepParameter kReceiveStep[] = {
    {"connectionID", true}, {"encoding", false}, {"terminator", false}, {"timeout", false}};
constexpr StepParameter kSetStep[] = {
    {"selector", true}, {"connectionOrServerID", false}, {"newValue", false}};

// Used as every row's maximum parameter count, so no row has an upper limit.
constexpr fmx::int16 kAny = fmx::kNoMaximum;

// Each stepId is kScriptStepIdBase plus the row id, for example 200 + 3 = 203. Row 10 has no step
// definition and an empty parameter span, so its step is never registered. Id 9 has no row.
const RegistrationItem kTable[] = {
    {1, Hyon_Version, 1, kAny, kFunctionFlags, 201, "Hyon Version", true, kVersionStep},
    {2, Hyon_Send, 2, kAny, kFunctionFlags, 202, "Hyon Send", true, kSendToHostStep},
    {3, Hyon_StartServer, 2, kAny, kFunctionFlags, 203, "Hyon StartServer", true, kStartServerStep},
    {4, Hyon_StopServer, 1, kAny, kFunctionFlags, 204, "Hyon StopServer", true, kStopServerStep},
    {5, Hyon_Connect, 3, kAny, kFunctionFlags, 205, "Hyon Connect", true, kConnectStep},
    {6, Hyon_Disconnect, 1, kAny, kFunctionFlags, 206, "Hyon Disconnect", true, kDisconnectStep},
    {7, Hyon_Send, 2, kAny, kFunctionFlags, 207, "Hyon Send", true, kSendOnConnectionStep},
    {8, Hyon_Receive, 1, kAny, kFunctionFlags, 208, "Hyon Receive", true, kReceiveStep},
    {10, Hyon_Get, 1, kAny, kFunctionFlags, 210, "Hyon Get", false, {}},
    {11, Hyon_Set, 2, kAny, kFunctionFlags, 211, "Hyon Set", true, kSetStep},
};

}  // namespace

std::span<const RegistrationItem> registrationTable() {
  return kTable;
}

// Linear scan returning the first row whose function id or step id matches, or nullptr. The
// function ids (1–11) and step ids (201–211) do not overlap, so either kind finds one row.
const RegistrationItem* findRegistrationItem(fmx::int16 functionOrStepId) {
  for (const RegistrationItem& item : kTable)
    if (item.id == functionOrStepId || item.stepId == functionOrStepId) return &item;
  return nullptr;
}

std::string stepDefinition(const RegistrationItem& item) {
  if (!item.stepDefined) return {};
  std::string definition = R"(<pluginstep> <parameter type="target" label="Result"/>)";
  int id = 0;
  for (const StepParameter& parameter : item.stepParameters) {
    definition += R"( <parameter id=")" + std::to_string(id++) + R"(" type="calc" label=")";
    definition += parameter.label;
    // A parameter that is not inline is closed without any showinline attribute.
    definition += parameter.showInline ? R"(" showinline="true"/>)" : R"("/>)";
  }
  definition += " </pluginstep>";
  return definition;
}

}  // namespace halyon
