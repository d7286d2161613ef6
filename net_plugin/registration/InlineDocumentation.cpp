/*
 * Keeps one process-wide atomic flag, on at start, that Registration reads when it builds function
 * descriptions.
 */
#include "net_plugin/registration/InlineDocumentation.h"

#include <atomic>

namespace halyon {
namespace {

std::atomic<bool> g_isInlineDocOn{true};

}  // namespace

void turnOnInlineDoc() {
  g_isInlineDocOn = true;
}
void turnOffInlineDoc() {
  g_isInlineDocOn = false;
}
bool isInlineDocOn() {
  return g_isInlineDocOn;
}
const char* getHumanReadableState() {
  return isInlineDocOn() ? "on" : "off";
}

}  // namespace halyon
