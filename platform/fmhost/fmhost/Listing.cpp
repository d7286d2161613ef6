/*
 * Builds the tab-separated lines that describe loaded plug-ins, registered functions, script steps
 * and plug-in strings. Every text field goes through escapeBreaks, so carriage returns and line
 * feeds become two-character escapes and each record stays on one line. writeListing reads the
 * host's plug-in list and registry, and writes the whole listing in one go.
 */
#include "fmhost/Listing.h"

#include <cstdio>
#include <sstream>

#include "fmx/Utf16.h"

namespace fmhost {

// Works one byte at a time, so multi-byte UTF-8 passes through unchanged. For example, "a\r\nb"
// becomes a, \, r, line feed, b under kCarriageReturns, and the single line a\r\nb under
// kCarriageReturnsAndLineFeeds.
std::string escapeBreaks(std::string_view text, Breaks which) {
  std::string line;
  line.reserve(text.size());
  for (char c : text) {
    if (c == '\r')
      line += "\\r";
    else if (c == '\n' && which == Breaks::kCarriageReturnsAndLineFeeds)
      line += "\\n";
    else
      line += c;
  }
  return line;
}

std::string hexFlags(fmx::uint32 flags) {
  char digits[16];
  // A 32-bit value needs at most "0x" plus 8 digits plus the terminator, which is 11 bytes, so 16
  // always holds it.
  std::snprintf(digits, sizeof digits, "0x%X", static_cast<unsigned>(flags));
  return digits;
}

namespace {

// Listing fields always escape both kinds of break.
std::string field(std::string_view text) {
  return escapeBreaks(text, Breaks::kCarriageReturnsAndLineFeeds);
}

}  // namespace

void writeListing(const Host& host, std::ostream& stream) {
  // Gathered and written at once: a plug-in's threads may write lines to the same output.
  std::ostringstream out;
  for (const auto& plugin : host.plugins())
    out << "plugin\t" << field(plugin->path()) << '\t' << plugin->initAnswer() << '\n';
  for (const auto& f : host.registry().functions())
    out << "function\t" << field(f.pluginId.AsString()) << '\t' << f.id << '\t' << field(f.name)
        << '\t' << f.minArgs << '\t' << f.maxArgs << '\t' << hexFlags(f.flags) << '\t'
        << field(f.prototype) << '\n';
  for (const auto& s : host.registry().scriptSteps())
    out << "step\t" << field(s.pluginId.AsString()) << '\t' << s.id << '\t' << field(s.name) << '\t'
        << hexFlags(s.flags) << '\t' << field(s.definition) << '\t' << field(s.description) << '\n';
  stream << out.str();
}

std::string stringLine(const PluginModule& plugin, int stringId, std::u16string_view text) {
  const std::string id = plugin.pluginId() ? plugin.pluginId()->AsString() : std::string();
  return "string\t" + field(id) + '\t' + std::to_string(stringId) + '\t' +
         field(fmx::utf16::toUtf8(text));
}

}  // namespace fmhost
