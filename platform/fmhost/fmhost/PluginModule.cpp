/*
 * Opens a plug-in's shared object, finds its entry symbol and records the absolute path of the
 * file the loader actually opened. The module owns the handle and closes it when destroyed. The
 * call record's path points into the module's own string, which is why the record and the module
 * share one lifetime.
 */
#include "fmhost/PluginModule.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fmhost {
namespace {

// The file the loader opened for `handle` (it may have searched for a bare name), made absolute
// so that it still names the file after the working directory changes.
std::string loadedFilePath(void* handle, const std::string& requested) {
  const link_map* map = nullptr;
  // Uses the loader's own name for the file when it has one; an empty or missing name falls back
  // to the path that was requested.
  const char* name = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name[0] != '\0'
                         ? map->l_name
                         : requested.c_str();
  std::unique_ptr<char, decltype(&std::free)> absolute(realpath(name, nullptr), &std::free);
  // If realpath fails, the name is kept as it is, even if relative.
  return absolute ? std::string(absolute.get()) : std::string(name);
}

}  // namespace

PluginModule::PluginModule(std::string path, std::string ownPath, void* handle,
                           FMExternCallProcPtr entry)
    : path_(std::move(path)), ownPath_(std::move(ownPath)), handle_(handle), entry_(entry) {
  // The record points at ownPath_, which is never reassigned after construction, so the pointer
  // stays valid as long as the module does.
  record_.pluginPath = ownPath_.c_str();
}

std::unique_ptr<PluginModule> PluginModule::load(const std::string& path, std::string& error) {
  // RTLD_NOW resolves all symbols here, so a missing dependency fails the load instead of a later
  // call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    error = reason ? reason : "cannot open " + path;
    return nullptr;
  }
  auto entry = reinterpret_cast<FMExternCallProcPtr>(dlsym(handle, FMX_ENTRY_NAME));
  if (!entry) {
    error = path + " has no entry " FMX_ENTRY_NAME;
    // A module without its entry is closed right away, so a failed load keeps no handle open.
    dlclose(handle);
    return nullptr;
  }
  std::string ownPath = loadedFilePath(handle, path);
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<PluginModule>(new PluginModule(path, std::move(ownPath), handle, entry));
}

PluginModule::~PluginModule() {
  dlclose(handle_);
}

void PluginModule::call() {
  try {
    entry_(&record_);
  } catch (...) {
    std::fprintf(stderr, "fmhost: an exception escaped the entry of %s (message %d)\n",
                 path_.c_str(), record_.message);
    std::abort();
  }
}

}  // namespace fmhost
