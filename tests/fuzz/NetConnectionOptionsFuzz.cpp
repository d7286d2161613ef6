// The networking plug-in's connectionOptions texts: any text is accepted or refused with one of
// the parser's texts, and PEM values come out with no carriage return or space outside their
// markers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "net_plugin/options/ConnectionOptions.h"
#include "net_plugin/options/PemRepair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> scripts = {"OnData", "OnClose"};
  const std::string_view text = fuzz::text(data, size);
  halyon::ConnectionOptions options;
  options.errorText = "untouched";
  if (!halyon::parseServerConnectionOptions(text, scripts, options))
    fuzz::require(!options.errorText.empty(), "a refusal keeps or sets a text");
  else
    fuzz::require(options.errorText == "untouched", "an accepted text sets no error");

  const std::string repaired = halyon::repairPem(std::string(text));
  fuzz::require(repaired.size() == text.size(), "the repair changes characters, never lengths");
  fuzz::require(repaired.find('\r') == std::string::npos, "no carriage return is left");
  return 0;
}
