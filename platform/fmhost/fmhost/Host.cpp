/*
 * Runs the host that plug-ins talk to. It loads plug-in modules, sends them messages through each
 * module's call record, keeps the functions and script steps they register, and evaluates
 * calculations by handing evaluateCalculation a Calculator that calls back into the Host. Only one
 * Host may exist, and it is published in gHost because the start-script callback given to plug-ins
 * is a plain function. Each call into a plug-in, and each entry from one, opens a CallScope that
 * sets the current session and counts nesting; scripts a plug-in asks to start are queued and run
 * only when the outermost scope closes. Entry points that plug-ins call check that they run on the
 * thread that built the Host.
 */
#include "fmhost/Host.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "fmhost/Calculation.h"
#include "fmhost/Errors.h"

namespace fmhost {
namespace {

// The start-script callback is a plain function pointer: it reaches the host through this.
std::atomic<Host*> gHost{nullptr};

// Its address goes into the init message's parm2, so it must outlive the call; a static array
// does.
const char16_t kHostText[] = u"fmhost";

// A get-string buffer is filled with this unit before the call, so that the host sees which
// units the plug-in wrote; U+FFFF is a noncharacter, never part of a text.
constexpr fmx::unit16 kUnwritten = 0xFFFF;
// Units after the announced capacity that catch a plug-in writing past it.
constexpr std::size_t kGuardUnits = 4096;

// Only ASCII A to Z are folded. Other bytes, including each byte of a multi-byte UTF-8 letter,
// must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "Sol.fmp12" without its extension; a leading dot starts a name, not an extension.
std::string_view withoutExtension(std::string_view name) {
  // "Sol.fmp12" gives "Sol" and "a.b.c" gives "a.b", while ".profile" and "Sol" come back whole.
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

fmx::ErrorCode startScriptCallback(const fmx::Text* fileName, const fmx::Text* scriptName,
                                   fmx::uchar control, const fmx::Data* parameter) {
  // With no Host alive, the plug-in is told the file is missing.
  Host* host = gHost.load();
  return host ? host->startScript(fileName, scriptName, control, parameter) : kErrorFileMissing;
}

}  // namespace

std::string textOf(const fmx::Text& text) {
  // Makes room for three UTF-8 bytes per unit that GetSize reports, plus a terminator. The result
  // is cut at the first zero byte, so a text with an embedded zero ends there.
  std::string bytes(static_cast<std::size_t>(text.GetSize()) * 3 + 1, '\0');
  text.GetBytes(bytes.data(), static_cast<fmx::uint32>(bytes.size()));
  bytes.resize(std::strlen(bytes.c_str()));
  return bytes;
}

fmx::Data dataOf(std::string_view text) {
  fmx::Text t;
  // The view need not end in a zero, since its length is passed.
  t.AssignWithLength(text.data(), static_cast<fmx::uint32>(text.size()), fmx::Text::kUtf8);
  fmx::Data data;
  data.SetAsText(t, fmx::Locale());
  return data;
}

std::string Evaluation::text() const {
  return textOf(value.GetAsText());
}

std::string OpenFile::name() const {
  // Both separators count: "file:/Users/demo/Sol.fmp12" and "file:Sol.fmp12" both give
  // "Sol.fmp12". A path with neither separator is its own name.
  const auto cut = path.find_last_of("/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string OpenFile::nameWithoutExtension() const {
  return std::string(withoutExtension(name()));
}

// One call into a plug-in, or from one into the host. When the outermost call ends, the
// scripts started during it run.
class Host::CallScope {
 public:
  // Scopes nest. Each one saves the session it replaces and restores it on close, so after a
  // nested call in another session the outer call sees its own session again.
  CallScope(Host& host, fmx::uptr session) : host_(host), previous_(host.currentSession_) {
    ++host_.depth_;
    host_.currentSession_ = session;
  }
  ~CallScope() {
    host_.currentSession_ = previous_;
    // Pending scripts run only when the last scope closes, after the session has been restored.
    if (--host_.depth_ == 0) host_.runPendingScripts();
  }

 private:
  Host& host_;
  fmx::uptr previous_;
};

// The environment handed to external functions: the caller's session.
class Host::Env : public fmx::ExprEnv {
 public:
  Env(Host& host, fmx::uptr session) : host_(host), session_(session) {}

  fmx::ErrorCode Evaluate(const fmx::Text& expression, fmx::Data& result) const override {
    // The thread check comes before the scope, so a refused call changes neither the depth nor the
    // session.
    if (!host_.onHostThread("ExprEnv::Evaluate")) return kErrorWrongThread;
    CallScope scope(host_, session_);
    return host_.evaluateIn(textOf(expression), session_, result);
  }

  fmx::uptr SessionID() const override {
    // The check's result is not used: when a violation handler returns, the session is answered
    // anyway.
    host_.onHostThread("ExprEnv::SessionID");
    return session_;
  }

 private:
  Host& host_;
  fmx::uptr session_;
};

// Connects the calculation reader to the Host. Names arrive lower-case and without blanks, as
// CalculationHost states.
class Host::Calculator : public CalculationHost {
 public:
  explicit Calculator(Host& host) : host_(host) {}
  fmx::ErrorCode callFunction(const std::string& name, const std::vector<fmx::Data>& arguments,
                              fmx::Data& result) override {
    return host_.callRegistered(name, arguments, result);
  }
  fmx::ErrorCode getValue(const std::string& name, std::string& value) override {
    return host_.getValue(name, value);
  }
  fmx::ErrorCode scriptNames(const std::string& fileName, std::string& names) override {
    return host_.scriptNames(fileName, names);
  }

 private:
  Host& host_;
};

Host::Host(HostConfig config)
    : config_(std::move(config)), hostThread_(std::this_thread::get_id()) {
  Host* expected = nullptr;
  // A second Host would overwrite gHost and the installed services, so its construction ends the
  // process instead.
  if (!gHost.compare_exchange_strong(expected, this)) {
    std::fprintf(stderr, "fmhost: only one host may exist at a time\n");
    std::abort();
  }
  // The default session's entry also gives addSession a largest id to count on from.
  sessions_[kDefaultSession] = config_.userName;
  fmx::installHostServices(this);
  hostapp::installHostApplication(this);
}

Host::~Host() {
  // Shuts down in reverse load order and only the plug-ins still initialised, so one that refused
  // init or was already shut down gets no message.
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it)
    if ((*it)->initialized()) shutdown(**it);
  // The modules are released while the host services are still installed; the services are removed
  // only afterwards.
  plugins_.clear();
  hostapp::installHostApplication(nullptr);
  fmx::installHostServices(nullptr);
  gHost.store(nullptr);
}

PluginModule* Host::load(const std::string& path, std::string& error) {
  // On failure PluginModule::load fills error and nothing is kept. The module is owned through a
  // smart pointer, so later loads that grow the list do not move it.
  auto plugin = PluginModule::load(path, error);
  if (!plugin) return nullptr;
  plugins_.push_back(std::move(plugin));
  return plugins_.back().get();
}

void Host::send(PluginModule& plugin) {
  // The scope opens before the call, so scripts started during the message run after the call
  // returns.
  CallScope scope(*this, kDefaultSession);
  // These fields are rewritten before every message, so each message carries the Host's callback
  // and version. pluginPath points into the module's own string, which lives as long as the
  // module.
  plugin.record().startScript = &startScriptCallback;
  plugin.record().extensionVersion = config_.extensionVersion;
  plugin.record().pluginPath = plugin.ownPath().c_str();
  // While the plug-in runs, its registrations are credited to it through messaged_. The previous
  // value is put back for a message sent from inside another.
  PluginModule* const previous = std::exchange(messaged_, &plugin);
  plugin.call();
  messaged_ = previous;
}

fmx::int64 Host::init(PluginModule& plugin) {
  auto& record = plugin.record();
  record.message = fmx::kMessageInit;
  record.parm1 = config_.hostType;
  record.parm2 = reinterpret_cast<fmx::uint64>(kHostText);
  record.parm3 = 0;
  record.result = 0;
  send(plugin);
  plugin.setInitialized(initSucceeded(record.result));
  plugin.setInitAnswer(record.result);
  return record.result;
}

// Only the low byte counts: 60 passes, 0 fails, 256 fails because its low byte is 0, and 316
// passes as 60.
bool Host::initSucceeded(fmx::int64 answer) {
  // Plug-ins answer their extension version; refusals come as -1/-2 or as the same bytes
  // unsigned (255/254).
  return static_cast<std::int8_t>(answer & 0xFF) > 0;
}

void Host::idle(PluginModule& plugin, fmx::uchar level) {
  auto& record = plugin.record();
  record.message = fmx::kMessageIdle;
  record.parm1 = level;
  record.parm2 = 0;
  record.parm3 = 0;
  record.result = 0;
  send(plugin);
}

void Host::idleAll(fmx::uchar level) {
  for (auto& plugin : plugins_) idle(*plugin, level);
}

StringAnswer Host::askString(PluginModule& plugin, fmx::uchar stringId, fmx::uint32 capacity) {
  // The buffer holds the capacity plus the guard units, each set to kUnwritten. The plug-in is
  // told only the capacity, in parm3, and gets the buffer's address in result.
  std::vector<fmx::unit16> buffer(static_cast<std::size_t>(capacity) + kGuardUnits, kUnwritten);
  auto& record = plugin.record();
  record.message = fmx::kMessageGetString;
  record.parm1 = stringId;
  record.parm2 = 0;
  record.parm3 = capacity;
  record.result = reinterpret_cast<fmx::int64>(buffer.data());
  send(plugin);
  // Cleared so the record does not keep the address of a buffer that is freed on return.
  record.result = 0;

  const auto inside = buffer.begin() + capacity;
  StringAnswer answer;
  // Any changed guard unit counts as an overrun. This catches only writes within kGuardUnits units
  // past the capacity.
  if (std::any_of(inside, buffer.end(), [](fmx::unit16 u) { return u != kUnwritten; }))
    answer.fault = StringAnswer::kOverrun;
  if (std::all_of(buffer.begin(), inside, [](fmx::unit16 u) { return u == kUnwritten; }))
    return answer;  // nothing written inside: the empty text, or only an overrun
  // With capacity 4: writing h, i, 0 stops at index 2 with text "hi". Writing a, b, c, d finds no
  // zero and is unterminated. Writing a, b and stopping hits an unwritten unit, also unterminated,
  // with text "ab". A 0xFFFF unit written by the plug-in reads as unwritten.
  const auto end =
      std::find_if(buffer.begin(), inside, [](fmx::unit16 u) { return u == 0 || u == kUnwritten; });
  // An overrun outranks a missing terminator, so fault names only one of them.
  if ((end == inside || *end != 0) && answer.fault == StringAnswer::kNone)
    answer.fault = StringAnswer::kUnterminated;
  answer.text.assign(buffer.begin(), end);
  return answer;
}

std::u16string Host::getString(PluginModule& plugin, fmx::uchar stringId, fmx::uint32 capacity) {
  // The fault is dropped; only the text is kept.
  return askString(plugin, stringId, capacity).text;
}

void Host::preferences(PluginModule& plugin) {
  plugin.record().message = fmx::kMessagePreferences;
  send(plugin);
}

void Host::shutdown(PluginModule& plugin) {
  plugin.record().message = fmx::kMessageShutdown;
  send(plugin);
  // The module is marked uninitialised so the destructor sends no second shutdown; a later init
  // can initialise it again.
  plugin.setInitialized(false);
}

fmx::uptr Host::addSession(std::string userName) {
  // The new id is one past the largest in use. The constructor's default entry means the map is
  // never empty here.
  const fmx::uptr id = sessions_.rbegin()->first + 1;
  sessions_[id] = std::move(userName);
  return id;
}

void Host::openFile(std::string path, std::vector<std::string> scripts) {
  // Files are kept in opening order and duplicates are allowed; lookups return the first one that
  // matches.
  files_.push_back({std::move(path), std::move(scripts)});
}

bool Host::setCurrentFile(std::string_view name) {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    // Compares against findFile's answer, so the same rules apply: the full name, the name without
    // its extension, or the name with another extension.
    if (&files_[i] == findFile(name)) {
      currentFile_ = i;
      return true;
    }
  }
  return false;
}

const OpenFile* Host::currentFile() const {
  // With an index past the list there is no current file, and Get ( FilePath ) then fails with
  // kErrorFileMissing.
  return currentFile_ < files_.size() ? &files_[currentFile_] : nullptr;
}

const OpenFile* Host::findFile(std::string_view name) const {
  // The lookup makes two passes, so a full-name match on a later file wins over a bare-name match
  // on an earlier one: with A.x and A.y open, "A.y" finds A.y, not A.x.
  for (const auto& file : files_)
    if (equalsIgnoringCase(name, file.name()) ||
        equalsIgnoringCase(name, file.nameWithoutExtension()))
      return &file;
  // "Sol.fmp7" names the open "Sol.fmp12" as "Sol" does: the extension does not count.
  const std::string_view bare = withoutExtension(name);
  for (const auto& file : files_)
    if (equalsIgnoringCase(bare, file.nameWithoutExtension())) return &file;
  return nullptr;
}

Evaluation Host::evaluate(std::string_view calculation, fmx::uptr session) {
  Evaluation evaluation;
  if (!onHostThread("evaluate")) {
    evaluation.error = kErrorWrongThread;
    return evaluation;
  }
  // When this is the outermost call, scripts started during the calculation run as the scope
  // closes, before this returns.
  CallScope scope(*this, session);
  evaluation.error = evaluateIn(calculation, session, evaluation.value);
  return evaluation;
}

Evaluation Host::callFunction(std::string_view name, const std::vector<fmx::Data>& parameters,
                              fmx::uptr session) {
  Evaluation evaluation;
  if (!onHostThread("callFunction")) {
    evaluation.error = kErrorWrongThread;
    return evaluation;
  }
  CallScope scope(*this, session);
  evaluation.error = callRegistered(name, parameters, evaluation.value);
  return evaluation;
}

Evaluation Host::callFunction(std::string_view name, const std::vector<std::string>& parameters,
                              fmx::uptr session) {
  std::vector<fmx::Data> values;
  values.reserve(parameters.size());
  // Each string becomes a text value, read as UTF-8.
  for (const auto& parameter : parameters) values.push_back(dataOf(parameter));
  return callFunction(name, values, session);
}

Evaluation Host::performScriptStep(std::string_view name, const std::vector<fmx::Data>& parameters,
                                   fmx::uptr session) {
  Evaluation evaluation;
  // The step is looked up before a scope opens, so an unknown name opens no scope.
  const auto step = registry_.findScriptStep(name);
  if (!step) {
    evaluation.error = kErrorUnknownName;
    return evaluation;
  }
  CallScope scope(*this, session);
  evaluation.error =
      invoke("script step", step->name, step->function, step->id, parameters, evaluation.value);
  return evaluation;
}

std::unique_ptr<fmx::ExprEnv> Host::environment(fmx::uptr session) {
  return std::make_unique<Env>(*this, session);
}

// The session is not needed here: the caller's CallScope has already set currentSession_, which
// getValue and invoke read.
fmx::ErrorCode Host::evaluateIn(std::string_view calculation, fmx::uptr, fmx::Data& result) {
  Calculator calculator(*this);
  return evaluateCalculation(calculation, calculator, result);
}

fmx::ErrorCode Host::callRegistered(std::string_view name, const std::vector<fmx::Data>& parameters,
                                    fmx::Data& result) {
  // Copies: the function may withdraw or re-register itself while it runs. Of several
  // registrations of one name, the first that takes this many parameters is called.
  const auto candidates = registry_.functionsNamed(name);
  // A name with no registration at all is an unknown name. A registered name that takes no such
  // count is a parameter error instead.
  if (candidates.empty()) return kErrorUnknownName;
  for (const auto& function : candidates)
    if (function.accepts(parameters.size()))
      return invoke("external function", function.name, function.function, function.id, parameters,
                    result);
  // Only the first candidate's minimum decides the error. With minArgs 2, one argument gives
  // kErrorTooFewParameters, and a refused count of 2 or more gives kErrorTooManyParameters; a
  // negative minimum counts as 0.
  return parameters.size() <
                 static_cast<std::size_t>(std::max<fmx::int16>(candidates[0].minArgs, 0))
             ? kErrorTooFewParameters
             : kErrorTooManyParameters;
}

fmx::ErrorCode Host::invoke(const std::string& kind, std::string_view name,
                            fmx::ExternalFunction function, fmx::int16 id,
                            const std::vector<fmx::Data>& parameters, fmx::Data& result) {
  fmx::DataVect vector;
  for (const auto& parameter : parameters) vector.PushBack(parameter);
  // The function gets the session of the call it runs in, so Get ( UserName ) in a calculation it
  // evaluates reads that session.
  Env env(*this, currentSession_);
  try {
    return function(id, env, vector, result);
  } catch (...) {
    std::fprintf(stderr, "fmhost: an exception escaped the %s %.*s\n", kind.c_str(),
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
}

fmx::ErrorCode Host::getValue(const std::string& name, std::string& value) {
  // Names arrive normalised, so Get ( File Name ) reaches "filename". FileName has no extension,
  // while FilePath is the path as it was opened.
  if (name == "filepath" || name == "filename") {
    const OpenFile* file = currentFile();
    if (!file) return kErrorFileMissing;
    value = name == "filepath" ? file->path : file->nameWithoutExtension();
  } else if (name == "username") {
    // A session without an entry gives an empty user name, not an error.
    value = sessions_.count(currentSession_) ? sessions_[currentSession_] : std::string();
  } else if (name == "scriptparameter") {
    // Empty outside a script run by runPendingScripts.
    value = runningScript_ ? runningScript_->parameter : std::string();
  } else {
    return kErrorUnknownName;
  }
  return fmx::kNoError;
}

fmx::ErrorCode Host::scriptNames(const std::string& fileName, std::string& names) {
  // An empty name means the current file. Names are joined by carriage returns, so Start and Stop
  // give "Start\rStop", and a file with no scripts gives an empty text.
  const OpenFile* file = fileName.empty() ? currentFile() : findFile(fileName);
  if (!file) return kErrorFileMissing;
  names.clear();
  for (std::size_t i = 0; i < file->scripts.size(); ++i) {
    if (i > 0) names += '\r';
    names += file->scripts[i];
  }
  return fmx::kNoError;
}

void Host::setApplicationObserver(std::function<void(ApplicationRequest)> observer) {
  applicationObserver_ = std::move(observer);
}

void Host::activate() {
  // Off the host's thread, the request is neither recorded nor passed to the observer.
  if (!onHostThread("activate")) return;
  applicationRequests_.push_back(ApplicationRequest::kActivate);
  if (applicationObserver_) applicationObserver_(ApplicationRequest::kActivate);
}

void Host::hide() {
  if (!onHostThread("hide")) return;
  applicationRequests_.push_back(ApplicationRequest::kHide);
  if (applicationObserver_) applicationObserver_(ApplicationRequest::kHide);
}

void Host::setScriptRunner(std::function<void(const StartedScript&)> runner) {
  scriptRunner_ = std::move(runner);
}

void Host::runPendingScripts() {
  // The draining_ flag stops a script's own calls, whose scopes close at depth zero, from starting
  // a second drain inside the first. Scripts they queue are picked up by this loop, first in,
  // first out.
  if (draining_ || depth_ > 0) return;
  draining_ = true;
  while (!pending_.empty()) {
    // Copied out before pop_front, so runningScript_ points at a value that lives until the runner
    // returns.
    const StartedScript script = pending_.front();
    pending_.pop_front();
    startedScripts_.push_back(script);
    runningScript_ = &script;
    if (scriptRunner_) scriptRunner_(script);
    runningScript_ = nullptr;
  }
  draining_ = false;
}

fmx::CallRecord Host::makeCallRecord() const {
  fmx::CallRecord record;
  record.extensionVersion = config_.extensionVersion;
  // A record made here carries the same callback and version that send writes.
  record.startScript = &startScriptCallback;
  return record;
}

void Host::setThreadViolationHandler(std::function<void(const std::string&)> handler) {
  // Held under the lock because onHostThread reads the handler from whichever thread calls it.
  std::lock_guard<std::mutex> lock(handlerLock_);
  threadViolationHandler_ = std::move(handler);
}

bool Host::onHostThread(const char* what) {
  if (std::this_thread::get_id() == hostThread_) return true;
  const std::string message =
      std::string("fmhost: ") + what + " was called from a thread other than the host's thread";
  // The handler is copied under the lock and called outside it, so the handler may replace itself
  // without a deadlock.
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(handlerLock_);
    handler = threadViolationHandler_;
  }
  // With no handler set, a call from the wrong thread ends the process.
  if (!handler) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
  }
  handler(message);
  return false;
}

void Host::notePluginId(const fmx::QuadChar& pluginId) {
  // Only a registration made during a message, while send has set messaged_, is credited to a
  // module.
  if (messaged_) messaged_->notePluginId(pluginId);
}

std::unique_ptr<fmx::ExprEnv> Host::newEnvironment() {
  // Made off the host's thread, the environment refuses its calls as well.
  onHostThread("the ExprEnv constructor");
  return std::make_unique<Env>(*this, kDefaultSession);
}

fmx::ErrorCode Host::registerExternalFunction(const FunctionRegistration& registration) {
  // The id is noted before the registry decides, so even a refused registration credits the
  // plug-in id to the module.
  if (!onHostThread("RegisterExternalFunction")) return kErrorWrongThread;
  notePluginId(registration.pluginId);
  return registry_.add(FunctionInfo{registration.pluginId, registration.functionId,
                                    textOf(registration.name), textOf(registration.prototype),
                                    registration.minArgs, registration.maxArgs, registration.flags,
                                    registration.function});
}

fmx::ErrorCode Host::unregisterExternalFunction(const fmx::QuadChar& pluginId,
                                                fmx::int16 functionId) {
  if (!onHostThread("UnRegisterExternalFunction")) return kErrorWrongThread;
  // Removal does not go through notePluginId.
  return registry_.removeFunction(pluginId, functionId);
}

fmx::ErrorCode Host::registerScriptStep(const ScriptStepRegistration& registration) {
  if (!onHostThread("RegisterScriptStep")) return kErrorWrongThread;
  notePluginId(registration.pluginId);
  return registry_.add(ScriptStepInfo{registration.pluginId, registration.stepId,
                                      textOf(registration.name), textOf(registration.definition),
                                      textOf(registration.description), registration.flags,
                                      registration.function});
}

fmx::ErrorCode Host::unregisterScriptStep(const fmx::QuadChar& pluginId, fmx::int16 stepId) {
  if (!onHostThread("UnRegisterScriptStep")) return kErrorWrongThread;
  return registry_.removeScriptStep(pluginId, stepId);
}

fmx::ErrorCode Host::startScript(const fmx::Text* fileName, const fmx::Text* scriptName,
                                 fmx::uchar control, const fmx::Data* parameter) {
  // The checks run in order: wrong thread, then a null or unknown file (kErrorFileMissing), then a
  // null or unknown script (kErrorScriptMissing). The script name is matched ignoring letter case.
  if (!onHostThread("the start-script callback")) return kErrorWrongThread;
  if (!fileName) return kErrorFileMissing;
  const OpenFile* file = findFile(textOf(*fileName));
  if (!file) return kErrorFileMissing;
  if (!scriptName) return kErrorScriptMissing;
  const std::string script = textOf(*scriptName);
  bool found = false;
  for (const auto& name : file->scripts) found = found || equalsIgnoringCase(name, script);
  if (!found) return kErrorScriptMissing;
  // No error here means only that the script is queued. It runs when the outermost scope closes,
  // with the file name as the plug-in wrote it, the control byte, the parameter as text (empty
  // when none is given) and the caller's session.
  pending_.push_back({textOf(*fileName), script, control,
                      parameter ? textOf(parameter->GetAsText()) : std::string(), currentSession_});
  return fmx::kNoError;
}

}  // namespace fmhost
