// launchctl: agent control for this system's user GUI domains (see launchd/Launchctl.h).

#include <iostream>
#include <string>
#include <vector>

#include "launchd/Launchctl.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return launchd::launchctl(arguments, launchd::defaultStateRoot(), std::cout, std::cerr);
}
