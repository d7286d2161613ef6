/*
 * Runs the command line on the arguments after the program name; an escaping standard exception
 * becomes a message and exit status 1.
 */
#include <cstdio>
#include <exception>
#include <iostream>

#include "fmhost/Command.h"

int main(int argc, char** argv) {
  try {
    return fmhost::runCommandLine(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                  std::cerr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fmhost: %s\n", error.what());
    return 1;
  }
}
