/*
 * Builds TLS contexts and per-socket TLS objects and runs handshakes on non-blocking sockets. A
 * caller creates a context for a version, loads PEM certificates, key and authorities into it from
 * memory, then makes a TLS object for a socket and runs connect or accept. Each PEM text is read
 * from a memory BIO one certificate after another until the text ends, and the harmless error that
 * the end of input leaves behind is cleared. The handshake loop polls the socket for whatever the
 * step wants until it completes, fails or the deadline passes.
 */
#include "net_plugin/tls/cOpenSSL.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net_plugin/sockets/Poll.h"
#include "net_plugin/tls/SocketBio.h"

namespace halyon {
namespace {

constexpr int kVerifyDepth = 4;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// Encrypted keys are not supported: without this the library would ask for a pass phrase on
// the terminal.
int noPassphrase(char*, int, int, void*) { return 0; }

// The memory BIO reads the string's bytes in place, so the string must outlive it, as it does in
// every caller here.
BioPtr memoryBio(const std::string& pem) {
  return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// The end of the PEM text leaves a "no start line" error behind; it means nothing.
void forgetEndOfInput() {
  // Only the last error is checked, and when it is the end-of-input error the whole queue is
  // emptied.
  const unsigned long error = ERR_peek_last_error();
  if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
    ERR_clear_error();
  }
}

void printFailure(const char* what) {
  std::fputs(what, stderr);
  cOpenSSL::printErrors();
}

bool useCertificateChain(SSL_CTX* context, const std::string& pem) {
  BioPtr bio = memoryBio(pem);
  // The first certificate is the leaf; when it cannot be read or installed, the chain is not
  // tried.
  X509Ptr leaf(bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
  if (!leaf || SSL_CTX_use_certificate(context, leaf.get()) != 1) return false;
  // SSL_CTX_add1_chain_cert takes its own reference, so freeing `next` at the end of each turn is
  // correct.
  while (X509Ptr next{PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr)}) {
    if (SSL_CTX_add1_chain_cert(context, next.get()) != 1) return false;
  }
  forgetEndOfInput();
  // Any error still queued means some text failed to parse partway, so the chain is refused.
  return ERR_peek_error() == 0;
}

bool usePrivateKey(SSL_CTX* context, const std::string& pem) {
  BioPtr bio = memoryBio(pem);
  KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
  return key && SSL_CTX_use_PrivateKey(context, key.get()) == 1;
}

// Adds every certificate of the text to the trust store; the names of the authorities go to
// the list a server sends its clients.
bool useAuthority(SSL_CTX* context, const std::string& pem, bool server) {
  BioPtr bio = memoryBio(pem);
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  int added = 0;
  while (X509Ptr authority{bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr)
                               : nullptr}) {
    if (X509_STORE_add_cert(store, authority.get()) != 1) return false;
    if (server && SSL_CTX_add_client_CA(context, authority.get()) != 1) return false;
    ++added;
  }
  forgetEndOfInput();
  // A text holding no certificate fails, since nothing would then be trusted.
  return added > 0 && ERR_peek_error() == 0;
}

bool isIpAddress(const std::string& host) {
  // Sized for an IPv6 address, which also holds an IPv4 one.
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Runs a non-blocking handshake step until it completes, fails or the deadline passes.
// Returns SSL_ERROR_NONE on success, else the SSL_get_error code of the failure
// (SSL_ERROR_WANT_READ or SSL_ERROR_WANT_WRITE when the deadline passed).
template <typename Step>
int handshake(SSL* ssl, Step step, cOpenSSL::Deadline deadline, int& stepResult) {
  const int socket = SSL_get_fd(ssl);
  for (;;) {
    // Emptied first so that SSL_get_error judges only this step.
    ERR_clear_error();
    stepResult = step(ssl);
    if (stepResult == 1) return SSL_ERROR_NONE;
    const int error = SSL_get_error(ssl, stepResult);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    // Errors other than want-read and want-write, such as a protocol failure or a closed peer, end
    // the loop at once.
    if (events == 0) return error;
    // A timeout or a failed poll returns the pending want-read or want-write code.
    if (waitForSocket(socket, events, deadline) != SocketWait::kReady) return error;
  }
}

}  // namespace

void cOpenSSL::initOpenssl() {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OPENSSL_init_ssl(0, nullptr);
}

void cOpenSSL::printErrors() { ERR_print_errors_fp(stderr); }

SslContextPtr cOpenSSL::createContext(int version, bool server) {
  // Any other version number answers null without printing anything.
  if (version != TLS && version != TLS_V1 && version != SSL_V23) return nullptr;
  SslContextPtr context(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
  bool ready = context != nullptr;
  if (ready && version != TLS_V1) {
    // TLS 1.0 and 1.1 are deprecated: only the option that asks for them allows them.
    ready = SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) == 1;
  } else if (ready) {
    // TLS 1.0 needs signatures and ciphers that the default security level refuses.
    ready = SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION) == 1 &&
            (!server || SSL_CTX_set_max_proto_version(context.get(), TLS1_VERSION) == 1) &&
            SSL_CTX_set_cipher_list(context.get(), "DEFAULT:@SECLEVEL=0") == 1;
  }
  if (!ready) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's strerror keeps its text per thread
    std::fprintf(stderr, "Unable to create SSL context: %s\n", std::strerror(errno));
    printErrors();
    return nullptr;
  }
  // A peer that closes without a TLS close notice is treated as a normal end rather than an error.
  SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Partial writes let a write return after part of the bytes, and a moving buffer lets a retry
  // pass the same bytes from another address.
  SSL_CTX_set_mode(context.get(),
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return context;
}

bool cOpenSSL::configureContext(SSL_CTX* context, const Certificates& certificates, bool server) {
  SSL_CTX_set_default_passwd_cb(context, noPassphrase);
  if (!certificates.certificate.empty() && !useCertificateChain(context, certificates.certificate)) {
    printFailure("invalid certificate:\n");
    return false;
  }
  if (!certificates.key.empty()) {
    if (!usePrivateKey(context, certificates.key)) {
      printFailure("invalid key:\n");
      return false;
    }
    // The key is checked against the certificate only when both were given.
    if (!certificates.certificate.empty() && SSL_CTX_check_private_key(context) != 1) {
      printFailure("key does not match the certificate:\n");
      return false;
    }
  }
  if (!certificates.authority.empty()) {
    if (!useAuthority(context, certificates.authority, server)) {
      printFailure("invalid authority:\n");
      return false;
    }
    SSL_CTX_set_verify_depth(context, kVerifyDepth);
  } else if (!server && SSL_CTX_set_default_verify_paths(context) != 1) {
    printFailure("cannot load the system's trusted authorities:\n");
    return false;
  }
  if (!server) {
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, verify_callback);
  } else if (!certificates.authority.empty()) {
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       verify_callback);
  }
  return true;
}

int cOpenSSL::verify_callback(int preverified, X509_STORE_CTX* store) {
  if (!preverified) {
    const int depth = X509_STORE_CTX_get_error_depth(store);
    const int error = X509_STORE_CTX_get_error(store);
    // X509_NAME_oneline cuts a longer subject to fit these 256 bytes.
    char subject[256] = "";
    if (X509* certificate = X509_STORE_CTX_get_current_cert(store)) {
      X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
    }
    std::fprintf(stderr, "certificate verify failed at depth %d: %s: %s\n", depth,
                 X509_verify_cert_error_string(error), subject);
  }
  // The library's verdict is returned unchanged, so the callback only reports and never decides.
  return preverified;
}

SslPtr cOpenSSL::newSSL(SSL_CTX* context, int socket) {
  SslPtr ssl(SSL_new(context));
  if (!ssl) return nullptr;
  BIO* bio = newSocketBio(socket);
  // Returning here frees the TLS object through its unique_ptr.
  if (bio == nullptr) return nullptr;
  // One BIO serves both directions; the TLS object then owns it and frees it with itself.
  SSL_set_bio(ssl.get(), bio, bio);
  return ssl;
}

int cOpenSSL::connect(SSL* ssl, const std::string& host, Deadline deadline) {
  bool named = true;
  // An IP address is checked as an address and sends no SNI, since SNI carries only host names.
  if (isIpAddress(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    named = SSL_set1_host(ssl, host.c_str()) == 1 &&
            SSL_set_tlsext_host_name(ssl, const_cast<char*>(host.c_str())) == 1;
  }
  int result = 0;
  // When the expected name cannot be set, the handshake is skipped and the failure is reported as
  // SSL_ERROR_SSL.
  const int error = named ? handshake(ssl, SSL_connect, deadline, result) : SSL_ERROR_SSL;
  if (error == SSL_ERROR_NONE) return 1;
  std::fprintf(stderr, "err = %d\n", result);
  printErrors();
  std::fprintf(stderr, "SSL_connect failed with SSL_get_error code %d\n", error);
  return -1;
}

int cOpenSSL::accept(SSL* ssl, Deadline deadline) {
  int result = 0;
  const int error = handshake(ssl, SSL_accept, deadline, result);
  if (error == SSL_ERROR_NONE) return 1;
  std::fprintf(stderr, "SSL_accept error (test): %d\n", error);
  printErrors();
  return -1;
}

}  // namespace halyon
