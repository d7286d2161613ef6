// A plug-in built from the template shows the host one symbol: its entry.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace {

// The dynamic symbols the file defines, as nm lists them.
std::vector<std::string> definedDynamicSymbols(const std::string& path) {
  std::vector<std::string> symbols;
  const std::string command = "nm -D --defined-only --format=just-symbols '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return symbols;
  char line[4096];
  while (fgets(line, sizeof line, pipe)) {
    std::string symbol(line);
    while (!symbol.empty() && (symbol.back() == '\n' || symbol.back() == '\r')) symbol.pop_back();
    symbols.push_back(symbol);
  }
  EXPECT_EQ(pclose(pipe), 0) << "nm failed on " << path;
  return symbols;
}

const char* const kPlugins[] = {
#ifdef HBLE_TEST_PLUGIN
    HBLE_TEST_PLUGIN,
    HBLE_TEST_PLUGIN_WITHOUT_SWITCH,
#endif
#ifdef HALYON_BLE_PLUGIN
    HALYON_BLE_PLUGIN,
#endif
#ifdef VESKEL_PLUGIN
    VESKEL_PLUGIN,
#endif
};

TEST(Exports, OnlyTheEntryIsExported) {
  for (const char* path : kPlugins) {
    SCOPED_TRACE(path);
    EXPECT_EQ(definedDynamicSymbols(path), std::vector<std::string>{"FMExternCallProc"});
  }
}

}  // namespace
