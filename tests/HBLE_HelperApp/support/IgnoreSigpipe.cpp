// The helper program ignores SIGPIPE from its start (its main does so); every test that
// serves the helper's routes in its own process does the same, so that a client that goes
// away mid-answer cannot end the test.

#include <csignal>

namespace {

const bool sigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

}  // namespace
