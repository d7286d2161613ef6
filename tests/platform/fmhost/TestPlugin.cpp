// A tiny plug-in that exercises what a host offers: registration, evaluation, sessions, script
// starts, get-string and idle messages.
#include <string>
#include <thread>

#include "fmx/FMX.h"

namespace {

fmx::CallRecord* gRecord = nullptr;
const fmx::QuadChar kPluginId('T', 'E', 'S', 'T');
std::string gLog;
int gIdleCalls = 0;
int gHostType = -1;

std::string utf8(const fmx::Text& text) {
  std::string bytes(text.GetSize() * 3 + 1, '\0');
  text.GetBytes(bytes.data(), static_cast<fmx::uint32>(bytes.size()));
  return std::string(bytes.c_str());
}

void setText(fmx::Data& result, const std::string& text) {
  fmx::Text t;
  t.Assign(text.c_str());
  result.SetAsText(t, result.GetLocale());
}

void setNumber(fmx::Data& result, double number) {
  fmx::FixPt n;
  n.AssignDouble(number);
  result.SetAsNumber(n);
}

fmx::ErrorCode echo(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                    fmx::Data& result) {
  result = parameters.At(0);
  return 0;
}

fmx::ErrorCode concat(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                      fmx::Data& result) {
  fmx::Text joined;
  for (fmx::uint32 i = 0; i < parameters.Size(); ++i) joined.AppendText(parameters.AtAsText(i));
  result.SetAsText(joined, result.GetLocale());
  return 0;
}

fmx::ErrorCode startScript(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                           fmx::Data& result) {
  fmx::Data parameter;
  parameter.SetAsText(parameters.AtAsText(2), parameter.GetLocale());
  const fmx::ErrorCode code = gRecord->startScript(&parameters.AtAsText(0), &parameters.AtAsText(1),
                                                   fmx::kScriptControlPause, &parameter);
  gLog += "started|";
  setNumber(result, code);
  return 0;
}

fmx::ErrorCode session(fmx::int16, const fmx::ExprEnv& env, const fmx::DataVect&,
                       fmx::Data& result) {
  setNumber(result, static_cast<double>(env.SessionID()));
  return 0;
}

fmx::ErrorCode evaluate(fmx::int16, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                        fmx::Data& result) {
  return env.Evaluate(parameters.AtAsText(0), result);
}

fmx::ErrorCode evaluateOnThread(fmx::int16, const fmx::ExprEnv& env,
                                const fmx::DataVect& parameters, fmx::Data& result) {
  fmx::ErrorCode code = 0;
  fmx::Data ignored;
  std::thread other([&] { code = env.Evaluate(parameters.AtAsText(0), ignored); });
  other.join();
  setNumber(result, code);
  return 0;
}

fmx::ErrorCode log(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                   fmx::Data& result) {
  gLog += utf8(parameters.AtAsText(0)) + "|";
  setText(result, gLog);
  return 0;
}

fmx::ErrorCode idleCount(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
  setNumber(result, gIdleCalls);
  return 0;
}

fmx::ErrorCode hostType(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
  setNumber(result, gHostType);
  return 0;
}

fmx::ErrorCode fail(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&) {
  return 7;
}

fmx::ErrorCode reregister(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&);

struct Function {
  fmx::int16 id;
  const char* name;
  fmx::int16 min;
  fmx::int16 max;
  fmx::ExternalFunction function;
};

const Function kFunctions[] = {
    {1, "Test_Echo", 1, 1, echo},
    {2, "Test_Concat", 1, fmx::kNoMaximum, concat},
    {3, "Test_StartScript", 2, 3, startScript},
    {4, "Test_Session", 0, 0, session},
    {5, "Test_Evaluate", 1, 1, evaluate},
    {6, "Test_Reregister", 0, 0, reregister},
    {7, "Test_Log", 1, 1, log},
    {8, "Test_EvaluateOnThread", 1, 1, evaluateOnThread},
    {9, "Test_IdleCount", 0, 0, idleCount},
    {10, "Test_HostType", 0, 0, hostType},
    {11, "Test_Fail", 0, 0, fail},
};

fmx::ErrorCode registerAll() {
  for (const auto& f : kFunctions) {
    fmx::Text name;
    name.Assign(f.name);
    fmx::Text prototype;
    prototype.Assign((std::string(f.name) + "( value )").c_str());
    if (fmx::ErrorCode code = fmx::ExprEnv::RegisterExternalFunction(
            kPluginId, f.id, name, prototype, f.min, f.max, fmx::kDisplayInAllDialogs, f.function))
      return code;
  }
  fmx::Text stepName, definition, description;
  stepName.Assign("Test Echo");
  definition.Assign(
      "<pluginstep> <parameter id=\"0\" type=\"calc\" label=\"value\"/> </pluginstep>");
  return fmx::ExprEnv::RegisterScriptStep(kPluginId, 201, stepName, definition, description,
                                          0x00FF007E, echo);
}

void unregisterAll() {
  for (const auto& f : kFunctions) fmx::ExprEnv::UnRegisterExternalFunction(kPluginId, f.id);
  fmx::ExprEnv::UnRegisterScriptStep(kPluginId, 201);
}

fmx::ErrorCode reregister(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect&,
                          fmx::Data& result) {
  unregisterAll();
  const fmx::ErrorCode code = registerAll();
  setText(result, "re-registered");
  return code;
}

void writeString(fmx::CallRecord& record, const std::u16string& text) {
  auto* buffer = reinterpret_cast<fmx::unit16*>(record.result);
  if (record.parm3 == 0) return;
  std::size_t i = 0;
  for (; i < text.size() && i + 1 < record.parm3; ++i) buffer[i] = text[i];
  buffer[i] = 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void FMExternCallProc(fmx::CallRecord* record) {
  gRecord = record;
  switch (record->message) {
    case fmx::kMessageInit:
      gHostType = record->parm1;
      if (record->extensionVersion < 50) {
        record->result = -1;
      } else {
        gLog.clear();
        record->result = registerAll() == 0 ? 60 : -2;
      }
      break;
    case fmx::kMessageIdle: ++gIdleCalls; break;
    case fmx::kMessageShutdown: unregisterAll(); break;
    case fmx::kMessageGetString:
      if (record->parm1 == 128) writeString(*record, u"Test plug-in \U0001F600");
      break;
    default: break;
  }
}
