// A tiny plug-in that exercises what a host offers: registration, evaluation (inside calls and
// during idle calls), sessions, script starts, get-string and idle messages, text encodings and
// the plug-in's own path.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fmx/FMX.h"

namespace {

// Implements a test plug-in whose one exported entry point, FMExternCallProc, handles init, idle,
// shutdown and get-string messages, and stores each call record in gRecord so later external
// functions can use the current one. Init registers every entry of kFunctions and kSteps through
// registerAll, and shutdown removes them through unregisterAll. The registered functions then read
// or change the state kept at file level. Test_IdleEvaluate only queues a calculation: the next
// idle message runs it in evaluateAtIdle and stores the outcome for Test_IdleResult, so an idle
// call has to come between the two.
fmx::CallRecord* gRecord = nullptr;
const fmx::QuadChar kPluginId('T', 'E', 'S', 'T');
std::string gLog;
int gIdleCalls = 0;
// Stays -1 until the first idle message sets it from parm1.
int gIdleLevel = -1;
// Set from parm1 at every init message, including one refused because of its version.
int gHostType = -1;
// A calculation the next idle call evaluates in an environment of its own, and what it gave.
std::string gIdleCalculation;
std::string gIdleResult;
// How many units get-string 140 and 141 write, whatever the host's capacity (at most 4000,
// which stays inside the host's guard units).
fmx::uint32 gStringLength = 16;

// Sizes the buffer at three bytes per UTF-16 unit plus a terminator, which is enough for any UTF-8
// output. Copying through c_str drops the unused zero tail, and it also cuts the text at any zero
// character inside it.
std::string utf8(const fmx::Text& text) {
  std::string bytes(text.GetSize() * 3 + 1, '\0');
  text.GetBytes(bytes.data(), static_cast<fmx::uint32>(bytes.size()));
  return std::string(bytes.c_str());
}

// Not std::to_string: it brings in symbols that keep the module loaded after dlclose, and
// every test that loads this plug-in expects it to start afresh.
std::string decimal(long long value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%lld", value);
  return digits;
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
  // Copies the first parameter whole, so its type comes back unchanged rather than as text.
  result = parameters.At(0);
  return 0;
}

fmx::ErrorCode concat(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                      fmx::Data& result) {
  fmx::Text joined;
  // Appends every parameter as text, in order; Test_Concat always has at least one.
  for (fmx::uint32 i = 0; i < parameters.Size(); ++i) joined.AppendText(parameters.AtAsText(i));
  result.SetAsText(joined, result.GetLocale());
  return 0;
}

fmx::ErrorCode startScript(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                           fmx::Data& result) {
  fmx::Data parameter;
  // An out-of-range AtAsText reads as empty, so with only two parameters the script gets an empty
  // text.
  parameter.SetAsText(parameters.AtAsText(2), parameter.GetLocale());
  const fmx::ErrorCode code = gRecord->startScript(&parameters.AtAsText(0), &parameters.AtAsText(1),
                                                   fmx::kScriptControlPause, &parameter);
  // The host's code becomes the number result while the function itself returns 0, so a refused
  // start still evaluates. The log entry is added either way.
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
  // Evaluate runs on a second thread with the same environment. Joining before code is read keeps
  // the captures valid, and the host is expected to refuse the call and report it.
  std::thread other([&] { code = env.Evaluate(parameters.AtAsText(0), ignored); });
  other.join();
  setNumber(result, code);
  return 0;
}

fmx::ErrorCode log(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                   fmx::Data& result) {
  // Each entry ends with "|" and the whole log so far is the result; entries a then b give "a|b|".
  gLog += utf8(parameters.AtAsText(0)) + "|";
  setText(result, gLog);
  return 0;
}

fmx::ErrorCode idleCount(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
  setNumber(result, gIdleCalls);
  return 0;
}

fmx::ErrorCode idleLevel(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
  setNumber(result, gIdleLevel);
  return 0;
}

fmx::ErrorCode idleEvaluate(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                            fmx::Data& result) {
  // Only the latest queued calculation is kept, and any earlier result is dropped, so
  // Test_IdleResult reads empty until the next idle call.
  gIdleCalculation = utf8(parameters.AtAsText(0));
  gIdleResult.clear();
  setText(result, "queued");
  return 0;
}

fmx::ErrorCode idleResult(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect&,
                          fmx::Data& result) {
  setText(result, gIdleResult);
  return 0;
}

fmx::ErrorCode stringLength(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                            fmx::Data& result) {
  // The parameter is clamped to 0..4000 before it is stored, and the stored value is what comes
  // back.
  gStringLength = static_cast<fmx::uint32>(std::clamp(parameters.AtAsNumber(0).AsLong(), 0, 4000));
  setNumber(result, gStringLength);
  return 0;
}

// The text's ISO 8859-1 bytes in hexadecimal, "|", and those bytes read back as a text.
fmx::ErrorCode latin1(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                      fmx::Data& result) {
  const fmx::Text& text = parameters.AtAsText(0);
  // One byte per unit is enough in ISO 8859-1, plus a terminator.
  std::vector<char> bytes(text.GetSize() + 1, '\0');
  text.GetBytes(bytes.data(), static_cast<fmx::uint32>(bytes.size()), 0, fmx::Text::kEnd,
                fmx::Text::kIso8859_1);
  // Building the string from data() stops at the first zero byte.
  const std::string latin(bytes.data());
  std::string report;
  for (unsigned char byte : latin) {
    char hex[4];
    // Two uppercase hexadecimal digits per byte.
    std::snprintf(hex, sizeof hex, "%02X", byte);
    report += hex;
  }
  fmx::Text back;
  // Reading the bytes back as ISO 8859-1 shows what survived the conversion.
  back.AssignWithLength(latin.data(), static_cast<fmx::uint32>(latin.size()),
                        fmx::Text::kIso8859_1);
  report.append("|").append(utf8(back));
  setText(result, report);
  return 0;
}

fmx::ErrorCode ownPath(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
  // Read from the record of the current call, so it shows whatever the host passed this time.
  setText(result, gRecord->pluginPath ? gRecord->pluginPath : "(none)");
  return 0;
}

fmx::ErrorCode hostType(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
  setNumber(result, gHostType);
  return 0;
}

fmx::ErrorCode fail(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&) {
  // A nonzero code for the host to pass on as the error of the call.
  return 7;
}

// Declared ahead because kFunctions names it, while its body calls registerAll, which reads
// kFunctions.
fmx::ErrorCode reregister(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&);

// One external function: its id, its name, its range of parameter counts and its callback.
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
    {12, "Test_IdleLevel", 0, 0, idleLevel},
    {13, "Test_IdleEvaluate", 1, 1, idleEvaluate},
    {14, "Test_IdleResult", 0, 0, idleResult},
    {15, "Test_StringLength", 1, 1, stringLength},
    {16, "Test_Latin1", 1, 1, latin1},
    {17, "Test_OwnPath", 0, 0, ownPath},
};

// One script step: its id, name, parameter definition, description and the callback run for it.
struct Step {
  fmx::int16 id;
  const char* name;
  const char* definition;
  const char* description;
  fmx::ExternalFunction function;
};

// The two steps reuse the echo and log callbacks of the functions.
const Step kSteps[] = {
    {201, "Test Echo",
     "<pluginstep> <parameter id=\"0\" type=\"calc\" label=\"value\"/> </pluginstep>", "", echo},
    {207, "Test Log",
     "<pluginstep>\n <parameter id=\"0\" type=\"calc\" label=\"entry\"/>\n</pluginstep>",
     "Adds an entry to the log.\rReturns the log.", log},
};

// Registers the functions, then the steps, and returns the first nonzero code, leaving any already
// registered in place. Every prototype is the name followed by "( value )", whatever the parameter
// count of the function.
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
  for (const auto& step : kSteps) {
    fmx::Text name, definition, description;
    name.Assign(step.name);
    definition.Assign(step.definition);
    description.Assign(step.description);
    if (fmx::ErrorCode code = fmx::ExprEnv::RegisterScriptStep(
            kPluginId, step.id, name, definition, description, 0x00FF007E, step.function))
      return code;
  }
  return 0;
}

void unregisterAll() {
  // Error codes are ignored here, so every id is tried.
  for (const auto& f : kFunctions) fmx::ExprEnv::UnRegisterExternalFunction(kPluginId, f.id);
  for (const auto& step : kSteps) fmx::ExprEnv::UnRegisterScriptStep(kPluginId, step.id);
}

fmx::ErrorCode reregister(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect&,
                          fmx::Data& result) {
  // Unregistering first means registerAll does not meet ids already in use. The text result is set
  // even when registration fails, and the failing code is still returned.
  unregisterAll();
  const fmx::ErrorCode code = registerAll();
  setText(result, "re-registered");
  return code;
}

void writeString(fmx::CallRecord& record, const std::u16string& text) {
  auto* buffer = reinterpret_cast<fmx::unit16*>(record.result);
  // A zero capacity leaves no room even for the terminator, so nothing is written.
  if (record.parm3 == 0) return;
  std::size_t i = 0;
  // Copies at most parm3 - 1 units and then terminates; a capacity of 5 gives "Test" with a zero
  // at index 4.
  for (; i < text.size() && i + 1 < record.parm3; ++i) buffer[i] = text[i];
  buffer[i] = 0;
}

// The text in a zero-filled array of the whole capacity, copied whole.
void writePadded(fmx::CallRecord& record, const std::u16string& text) {
  // Zero-filled to the whole capacity. The loop stops one unit short so the last unit stays zero,
  // and a zero capacity copies nothing.
  std::vector<fmx::unit16> padded(record.parm3, 0);
  for (std::size_t i = 0; i < text.size() && i + 1 < padded.size(); ++i) padded[i] = text[i];
  std::copy(padded.begin(), padded.end(), reinterpret_cast<fmx::unit16*>(record.result));
}

// gStringLength letters, whatever the capacity, then a zero unit unless told not to: the
// faults a host has to catch.
void writeUnchecked(fmx::CallRecord& record, bool terminate) {
  auto* buffer = reinterpret_cast<fmx::unit16*>(record.result);
  // Letters cycle from a to z; with gStringLength 3 this writes "abc" and puts the terminator at
  // index 3, whatever parm3 allows.
  for (fmx::uint32 i = 0; i < gStringLength; ++i) buffer[i] = u'a' + i % 26;
  if (terminate) buffer[gStringLength] = 0;
}

void evaluateAtIdle() {
  // Does nothing unless a calculation was queued.
  if (gIdleCalculation.empty()) return;
  fmx::ExprEnvUniquePtr env;
  fmx::Text calculation;
  calculation.Assign(gIdleCalculation.c_str());
  // Cleared before evaluating, so each queued calculation runs at one idle call only.
  gIdleCalculation.clear();
  fmx::Data value;
  const fmx::ErrorCode code = env->Evaluate(calculation, value);
  // Stored as code|text|session, taken from the fresh environment made just above.
  gIdleResult = decimal(code) + "|" + utf8(value.GetAsText()) + "|" +
                decimal(static_cast<long long>(env->SessionID()));
}

}  // namespace

// Exported unmangled with default visibility so the host can find it by name. Every message first
// stores its record for the functions called after it.
extern "C" __attribute__((visibility("default"))) void FMExternCallProc(fmx::CallRecord* record) {
  gRecord = record;
  switch (record->message) {
    case fmx::kMessageInit:
      gHostType = record->parm1;
      // Versions below 50 get -1 and nothing is registered. Otherwise the log is emptied, and the
      // result is 60 on success or -2 when any registration fails.
      if (record->extensionVersion < 50) {
        record->result = -1;
      } else {
        gLog.clear();
        record->result = registerAll() == 0 ? 60 : -2;
      }
      break;
    case fmx::kMessageIdle:
      // Counts every idle message and keeps its parm1 before running any queued calculation.
      ++gIdleCalls;
      gIdleLevel = record->parm1;
      evaluateAtIdle();
      break;
    case fmx::kMessageShutdown: unregisterAll(); break;
    case fmx::kMessageGetString:
      // parm1 picks the string; an unknown id leaves the buffer untouched.
      switch (record->parm1) {
        case 128: writeString(*record, u"Test plug-in \U0001F600"); break;
        case 130: writePadded(*record, u"Tests a host.\r\nSecond line."); break;
        case 131: writeString(*record, u"TEST1YnYYnn"); break;
        // 140 and 141 write gStringLength units whatever parm3 is, with a terminator for 140 and
        // without one for 141.
        case 140: writeUnchecked(*record, true); break;
        case 141: writeUnchecked(*record, false); break;
        default: break;
      }
      break;
    default: break;
  }
}
