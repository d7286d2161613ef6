#pragma once

// Whether registered functions carry their help comments. Changing it shows once the functions
// are registered again.
namespace halyon {

void turnOnInlineDoc();
void turnOffInlineDoc();
bool isInlineDocOn();
// "on" or "off".
const char* getHumanReadableState();

}  // namespace halyon
