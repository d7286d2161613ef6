#pragma once

#include <openssl/bio.h>

// A BIO over a socket descriptor that never raises SIGPIPE (the library's own socket BIO
// writes with plain write()). It does not own the descriptor.
namespace halyon {

BIO* newSocketBio(int socket);

}  // namespace halyon
