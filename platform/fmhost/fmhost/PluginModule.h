#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fmx/CallRecord.h"

namespace fmhost {

// One loaded plug-in: its shared object, its entry, and the call record the host hands it.
// The record lives as long as the module, since the plug-in keeps its address.
class PluginModule {
 public:
  // Loads the shared object and finds its entry; on failure `error` says why and the
  // result is null.
  static std::unique_ptr<PluginModule> load(const std::string& path, std::string& error);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  // The path as it was given to load().
  const std::string& path() const { return path_; }
  // The file the loader opened, as an absolute path: what the call record carries.
  const std::string& ownPath() const { return ownPath_; }
  fmx::CallRecord& record() { return record_; }
  bool initialized() const { return initialized_; }
  void setInitialized(bool initialized) { initialized_ = initialized; }
  // The answer to the latest init message, 0 before the first.
  fmx::int64 initAnswer() const { return initAnswer_; }
  void setInitAnswer(fmx::int64 answer) { initAnswer_ = answer; }
  // The plug-in id it registers under, known from its first registration made while it
  // handled a message of the host.
  const std::optional<fmx::QuadChar>& pluginId() const { return pluginId_; }
  void notePluginId(const fmx::QuadChar& id) {
    if (!pluginId_) pluginId_ = id;
  }
  // Calls the entry with the record as it is set up; an exception that escapes the entry
  // aborts the host with a message, as a real host would crash.
  void call();

 private:
  PluginModule(std::string path, std::string ownPath, void* handle, FMExternCallProcPtr entry);

  std::string path_;
  std::string ownPath_;
  void* handle_;
  FMExternCallProcPtr entry_;
  fmx::CallRecord record_;
  bool initialized_ = false;
  fmx::int64 initAnswer_ = 0;
  std::optional<fmx::QuadChar> pluginId_;
};

}  // namespace fmhost
