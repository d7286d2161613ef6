#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "fmhost/Host.h"

// The lines the fmhost command prints about plug-ins: one record per line, fields separated
// by tabs.
namespace fmhost {

enum class Breaks {
  // A carriage return shows as the two characters \r.
  kCarriageReturns,
  // Line feeds too show as \n, so that no text can end its line early.
  kCarriageReturnsAndLineFeeds,
};
std::string escapeBreaks(std::string_view text, Breaks which);

// "0xFF007E": upper-case hexadecimal digits, no padding.
std::string hexFlags(fmx::uint32 flags);

// Every loaded plug-in, then every registered function, then every script step:
//   plugin<TAB>path<TAB>init answer
//   function<TAB>plug-in id<TAB>function id<TAB>name<TAB>min<TAB>max<TAB>flags<TAB>prototype
//   step<TAB>plug-in id<TAB>step id<TAB>name<TAB>flags<TAB>definition<TAB>description
// plug-ins in load order, functions and steps by plug-in id and id.
void writeListing(const Host& host, std::ostream& out);

// string<TAB>plug-in id<TAB>string id<TAB>text; the plug-in id is empty when the plug-in has
// registered nothing yet.
std::string stringLine(const PluginModule& plugin, int stringId, std::u16string_view text);

}  // namespace fmhost
