#pragma once

#include <string>

#include "fmx/FMX.h"

namespace halyon {

// The help comment appended to a function's prototype while inline documentation is on: a line
// break, "/*", the function's help lines and "*/", each on a line of its own. Empty for an id
// without help.
std::string helpComment(fmx::int16 functionId);

}  // namespace halyon
