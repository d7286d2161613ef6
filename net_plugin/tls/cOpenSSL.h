#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>

// The plug-in's wrapper over OpenSSL: contexts for the versions the options offer,
// certificates, keys and authorities from PEM text in memory, verified peers, and handshakes
// on sockets the connection and server code opened. Failures are printed to standard error
// with the library's error queue and reported to the caller, which decides what they mean.
namespace halyon {

struct SslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslContextPtr = std::unique_ptr<SSL_CTX, SslContextFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

class cOpenSSL {
 public:
  // Chosen by the option "sslversion": "tls", "tls_v1", "ssl_v23".
  enum SSLVersion : int { TLS = 0, TLS_V1 = 1, SSL_V23 = 2 };

  // PEM texts; each may be empty. The authority may hold several certificates, the
  // certificate its chain after it.
  struct Certificates {
    std::string certificate;
    std::string key;
    std::string authority;
  };

  using Deadline = std::chrono::steady_clock::time_point;

  // Loads the library's error strings; repeating it is harmless.
  static void initOpenssl();

  // A context for the version, or null after printing why. TLS and SSL_V23 negotiate the
  // highest version both sides support. TLS_V1 makes a server speak TLS 1.0 only and lets a
  // client go down to TLS 1.0; both lower the security level so that TLS 1.0 still works.
  static SslContextPtr createContext(int version, bool server);

  // Loads certificate (with its chain), key and authority. A client always verifies the
  // server: against the authority when one is given, else against the system's trust store.
  // A server given an authority requires and verifies a client certificate. False, after
  // printing the reason, when something does not load or the key does not match.
  static bool configureContext(SSL_CTX* context, const Certificates& certificates, bool server);

  // Reports a failing certificate to standard error and keeps the library's verdict.
  static int verify_callback(int preverified, X509_STORE_CTX* store);

  // A TLS object for the context, on the socket, writing without SIGPIPE.
  static SslPtr newSSL(SSL_CTX* context, int socket);

  // Client handshake on a non-blocking socket, checking that the certificate names `host`
  // (a host name, which also goes out as SNI, or an IP address), bounded by the deadline.
  // 1 on success; else -1 after printing "err = ...", the error queue and
  // "SSL_connect failed with SSL_get_error code ...".
  static int connect(SSL* ssl, const std::string& host, Deadline deadline);
  // Server handshake on a non-blocking socket, bounded by the deadline; 1 on success, else
  // -1 after printing "SSL_accept error (test): ..." and the error queue.
  static int accept(SSL* ssl, Deadline deadline);

  // Prints and empties the library's error queue.
  static void printErrors();
};

}  // namespace halyon
