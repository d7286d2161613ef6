#include "fmhost/PluginModule.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fmhost {

std::unique_ptr<PluginModule> PluginModule::load(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    error = reason ? reason : "cannot open " + path;
    return nullptr;
  }
  auto entry = reinterpret_cast<FMExternCallProcPtr>(dlsym(handle, FMX_ENTRY_NAME));
  if (!entry) {
    error = path + " has no entry " FMX_ENTRY_NAME;
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<PluginModule>(new PluginModule(path, handle, entry));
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
