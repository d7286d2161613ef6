#pragma once

#include <string>
#include <string_view>

#include "fmx/ExprEnv.h"

// Whether the registered prototypes carry their documentation comments. The switch starts on,
// lives only in memory, and a change re-registers every external function.
namespace hble {

void turnOnInlineDoc();
void turnOffInlineDoc();
bool isInlineDocOn();
// "on" or "off"
std::string getInlineDocState();

// Registers every function of the table again, with or without its comment as the switch
// says; the host's answers are ignored. Script steps are not touched.
void reloadExternalFunctions();
void reloadExternalFunction(fmx::int16 id, std::string_view prototype,
                            std::string_view documentation, fmx::int16 min, fmx::int16 max,
                            fmx::uint32 flags, fmx::ExternalFunction function);

}  // namespace hble
