#pragma once

#include <string>
#include <vector>

// Certificates made at test time with OpenSSL: PEM texts of keys and certificates.
namespace halyon_testing {

struct KeyAndCertificate {
  std::string key;
  std::string certificate;
};

struct TestPki {
  KeyAndCertificate authority;
  // Signed by the authority for 127.0.0.1 and localhost.
  KeyAndCertificate server;
  // Signed by the authority for another name only.
  KeyAndCertificate otherServer;
  // Signed by the authority for client use.
  KeyAndCertificate client;
  // An authority nobody trusts, and a server certificate for 127.0.0.1 it signed.
  KeyAndCertificate rogueAuthority;
  KeyAndCertificate rogueServer;
};

// Made once per process (key generation takes a moment).
const TestPki& testPki();

}  // namespace halyon_testing
