#pragma once

#include <memory>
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

  const std::string& path() const { return path_; }
  fmx::CallRecord& record() { return record_; }
  bool initialized() const { return initialized_; }
  void setInitialized(bool initialized) { initialized_ = initialized; }
  // Calls the entry with the record as it is set up; an exception that escapes the entry
  // aborts the host with a message, as a real host would crash.
  void call();

 private:
  PluginModule(std::string path, void* handle, FMExternCallProcPtr entry)
      : path_(std::move(path)), handle_(handle), entry_(entry) {}

  std::string path_;
  void* handle_;
  FMExternCallProcPtr entry_;
  fmx::CallRecord record_;
  bool initialized_ = false;
};

}  // namespace fmhost
