#include "support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace halyon_testing {
namespace {

// Deleters that let unique_ptr free OpenSSL objects.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

struct Issued {
  Key key;
  Certificate certificate;
};

void require(bool ok, const char* what) {
  // Any OpenSSL step that fails throws, so a broken PKI never reaches a test.
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // Issuer and subject are set in the context because the "hash" subject key identifier is
  // computed from them.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `name`, signed by `issuer` (itself when null).
Issued issue(const char* name, const Issued* issuer, bool authority, const char* altNames,
             const char* usage) {
  // A shared counter gives each certificate a distinct serial: 1 to 6, in the order makePki issues
  // them.
  static long serial = 1;
  Issued made;
  made.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  require(made.key != nullptr, "key");
  made.certificate.reset(X509_new());
  X509* certificate = made.certificate.get();
  // The value is zero-based, so 2 selects X.509 v3, which extensions require.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600L * 24 * 30);
  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  // With no issuer the certificate is self-signed: its own subject becomes the issuer name, and
  // its own key signs it below.
  X509* signer = issuer ? issuer->certificate.get() : certificate;
  X509_set_issuer_name(certificate, X509_get_subject_name(signer));
  X509_set_pubkey(certificate, made.key.get());
  addExtension(certificate, signer, NID_basic_constraints,
               authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  // Key usage for signing certificates is added only for authorities.
  if (authority) addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(certificate, signer, NID_subject_key_identifier, "hash");
  if (altNames) addExtension(certificate, signer, NID_subject_alt_name, altNames);
  if (usage) addExtension(certificate, signer, NID_ext_key_usage, usage);
  EVP_PKEY* signingKey = issuer ? issuer->key.get() : made.key.get();
  require(X509_sign(certificate, signingKey, EVP_sha256()) > 0, "sign");
  return made;
}

std::string pemOf(const Issued& issued, bool key) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (key) {
    PEM_write_bio_PrivateKey(bio, issued.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_X509(bio, issued.certificate.get());
  }
  char* data = nullptr;
  // The data pointer belongs to the BIO, so it is copied into the string before BIO_free. Private
  // keys are written unencrypted.
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

// The key comes first, then the certificate.
KeyAndCertificate texts(const Issued& issued) { return {pemOf(issued, true), pemOf(issued, false)}; }

TestPki makePki() {
  const Issued authority = issue("Halyon Test Authority", nullptr, true, nullptr, nullptr);
  const Issued server = issue("127.0.0.1", &authority, false, "IP:127.0.0.1,DNS:localhost",
                              "serverAuth");
  const Issued other = issue("other.example", &authority, false, "DNS:other.example", "serverAuth");
  const Issued client = issue("Halyon Test Client", &authority, false, nullptr, "clientAuth");
  const Issued rogue = issue("Rogue Authority", nullptr, true, nullptr, nullptr);
  const Issued rogueServer = issue("127.0.0.1", &rogue, false, "IP:127.0.0.1,DNS:localhost",
                                   "serverAuth");
  return {texts(authority), texts(server), texts(other),
          texts(client),    texts(rogue),  texts(rogueServer)};
}

}  // namespace

const TestPki& testPki() {
  // A function-local static is initialised once, even with concurrent callers, so the keys are
  // generated once per process.
  static const TestPki pki = makePki();
  return pki;
}

}  // namespace halyon_testing
