#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fmhost/PluginModule.h"
#include "fmhost/Registry.h"
#include "fmx/FMX.h"
#include "hostapp/HostApplication.h"

namespace fmhost {

struct HostConfig {
  fmx::int16 extensionVersion = 60;
  fmx::uchar hostType = fmx::kHostTypeClient;
  std::string userName = "Demo";
};

struct OpenFile {
  std::string path;  // such as "file:/Users/demo/Sol.fmp12"
  std::vector<std::string> scripts;

  // "Sol.fmp12"
  std::string name() const;
  // "Sol"
  std::string nameWithoutExtension() const;
};

struct StartedScript {
  std::string fileName;  // as the plug-in named it
  std::string scriptName;
  fmx::uchar control = 0;
  std::string parameter;
  fmx::uptr session = 0;
};

struct Evaluation {
  fmx::ErrorCode error = fmx::kNoError;
  fmx::Data value;
  // The value's text in UTF-8.
  std::string text() const;
};

// What a plug-in asked of the host application.
enum class ApplicationRequest { kActivate, kHide };

// What a plug-in wrote into the host's buffer for a get-string message.
struct StringAnswer {
  enum Fault {
    kNone,
    // Units changed past the announced capacity.
    kOverrun,
    // Something was written, but no zero unit inside the capacity ends it.
    kUnterminated,
  };
  // The units the plug-in wrote before its zero unit, inside the capacity; empty when it wrote
  // nothing there.
  std::u16string text;
  Fault fault = kNone;
};

// UTF-8 text of a value, and a value of UTF-8 text.
std::string textOf(const fmx::Text& text);
fmx::Data dataOf(std::string_view text);

// A stand-in FileMaker host. It loads plug-ins and sends them init, idle, get-string,
// preferences and shutdown messages; keeps what they register; evaluates calculations;
// models sessions, open files and the current file; and runs the scripts that plug-ins start,
// after the call that started them has returned.
//
// Every call a plug-in makes into the host must come from the thread that created it; a call
// from another thread is refused and reported to the thread-violation handler, which aborts
// the process unless a test has set its own. One host at a time per process.
class Host : public fmx::HostServices, public hostapp::HostApplication {
 public:
  static constexpr fmx::uptr kDefaultSession = 1;

  explicit Host(HostConfig config = {});
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const HostConfig& config() const { return config_; }

  // Plug-ins. `load` answers null and the reason in `error` when the module cannot be used.
  PluginModule* load(const std::string& path, std::string& error);
  // The plug-in's answer to init; initSucceeded() says whether it accepted.
  fmx::int64 init(PluginModule& plugin);
  static bool initSucceeded(fmx::int64 answer);
  void idle(PluginModule& plugin, fmx::uchar level);
  void idleAll(fmx::uchar level);
  // Sends a get-string message with a buffer of `capacity` UTF-16 units and checks that the
  // plug-in kept inside it and ended its text with a zero unit.
  StringAnswer askString(PluginModule& plugin, fmx::uchar stringId, fmx::uint32 capacity = 1024);
  // The text of askString, whatever its fault.
  std::u16string getString(PluginModule& plugin, fmx::uchar stringId, fmx::uint32 capacity = 1024);
  void preferences(PluginModule& plugin);
  void shutdown(PluginModule& plugin);
  const std::vector<std::unique_ptr<PluginModule>>& plugins() const { return plugins_; }

  // Sessions and files. The default session exists from the start, with the configured user.
  fmx::uptr addSession(std::string userName);
  // The first file opened becomes the current one.
  void openFile(std::string path, std::vector<std::string> scripts);
  bool setCurrentFile(std::string_view name);
  const OpenFile* currentFile() const;
  // By name, with its own extension, with another or with none, ignoring ASCII letter case;
  // an exact name goes first.
  const OpenFile* findFile(std::string_view name) const;

  // Calculations and registered items.
  Evaluation evaluate(std::string_view calculation, fmx::uptr session = kDefaultSession);
  Evaluation callFunction(std::string_view name, const std::vector<fmx::Data>& parameters,
                          fmx::uptr session = kDefaultSession);
  Evaluation callFunction(std::string_view name, const std::vector<std::string>& parameters,
                          fmx::uptr session = kDefaultSession);
  Evaluation performScriptStep(std::string_view name, const std::vector<fmx::Data>& parameters,
                               fmx::uptr session = kDefaultSession);
  const Registry& registry() const { return registry_; }
  // The environment an external function of that session receives, for code under test that
  // takes one directly.
  std::unique_ptr<fmx::ExprEnv> environment(fmx::uptr session = kDefaultSession);

  // Scripts. The runner is called for every started script once the call that started it has
  // returned; calculations it evaluates see the script's parameter.
  void setScriptRunner(std::function<void(const StartedScript&)> runner);
  const std::vector<StartedScript>& startedScripts() const { return startedScripts_; }
  std::size_t pendingScriptCount() const { return pending_.size(); }
  // Runs scripts started outside any host call (a test calling the callback directly).
  void runPendingScripts();
  // A call record set up as the host hands it to plug-ins, for code that keeps one.
  fmx::CallRecord makeCallRecord() const;

  void setThreadViolationHandler(std::function<void(const std::string&)> handler);

  // The host application: every request is kept, in order, and handed to the observer.
  const std::vector<ApplicationRequest>& applicationRequests() const {
    return applicationRequests_;
  }
  void setApplicationObserver(std::function<void(ApplicationRequest)> observer);
  void activate() override;
  void hide() override;

  // What plug-ins call.
  fmx::ErrorCode registerExternalFunction(const FunctionRegistration& registration) override;
  fmx::ErrorCode unregisterExternalFunction(const fmx::QuadChar& pluginId,
                                            fmx::int16 functionId) override;
  fmx::ErrorCode registerScriptStep(const ScriptStepRegistration& registration) override;
  fmx::ErrorCode unregisterScriptStep(const fmx::QuadChar& pluginId, fmx::int16 stepId) override;
  // The default session and the current file, for a plug-in that evaluates outside a call.
  std::unique_ptr<fmx::ExprEnv> newEnvironment() override;
  fmx::ErrorCode startScript(const fmx::Text* fileName, const fmx::Text* scriptName,
                             fmx::uchar control, const fmx::Data* parameter);

 private:
  class Env;
  class Calculator;
  class CallScope;

  bool onHostThread(const char* what);
  void notePluginId(const fmx::QuadChar& pluginId);
  void send(PluginModule& plugin);
  fmx::ErrorCode evaluateIn(std::string_view calculation, fmx::uptr session, fmx::Data& result);
  fmx::ErrorCode invoke(const std::string& kind, std::string_view name,
                        fmx::ExternalFunction function, fmx::int16 id,
                        const std::vector<fmx::Data>& parameters, fmx::Data& result);
  fmx::ErrorCode callRegistered(std::string_view name, const std::vector<fmx::Data>& parameters,
                                fmx::Data& result);
  fmx::ErrorCode getValue(const std::string& name, std::string& value);
  fmx::ErrorCode scriptNames(const std::string& fileName, std::string& names);

  HostConfig config_;
  const std::thread::id hostThread_;
  std::vector<std::unique_ptr<PluginModule>> plugins_;
  // The plug-in handling a message of the host right now, if any.
  PluginModule* messaged_ = nullptr;
  Registry registry_;
  std::map<fmx::uptr, std::string> sessions_;
  std::vector<OpenFile> files_;
  std::size_t currentFile_ = 0;

  int depth_ = 0;
  fmx::uptr currentSession_ = kDefaultSession;
  std::deque<StartedScript> pending_;
  bool draining_ = false;
  const StartedScript* runningScript_ = nullptr;
  std::vector<StartedScript> startedScripts_;
  std::function<void(const StartedScript&)> scriptRunner_;

  std::vector<ApplicationRequest> applicationRequests_;
  std::function<void(ApplicationRequest)> applicationObserver_;

  std::mutex handlerLock_;
  std::function<void(const std::string&)> threadViolationHandler_;
};

}  // namespace fmhost
