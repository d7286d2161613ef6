#pragma once

#include <string>

namespace halyon {

// PEM text pasted into a FileMaker field comes back with its line ends turned into carriage
// returns or spaces. Gives the PEM text again: every carriage return and space becomes a line
// end, and the words of every "-----BEGIN ...-----" and "-----END ...-----" marker, which that
// broke apart, are joined with single spaces again (certificates, chains of them, and keys of
// every PEM form).
std::string repairPem(std::string text);

}  // namespace halyon
