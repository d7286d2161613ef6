#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <string>

#include "net_plugin/options/ConnectionOptions.h"
#include "net_plugin/options/PemRepair.h"

namespace halyon {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

std::string contents(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Key rsaKey() {
  return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
}
Key ecKey() {
  return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

// PKCS#8 ("PRIVATE KEY") or the key type's own form ("RSA PRIVATE KEY", "EC PRIVATE KEY").
std::string keyPem(EVP_PKEY* key, bool pkcs8) {
  Bio bio(BIO_new(BIO_s_mem()));
  const int written =
      pkcs8 ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
            : PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr,
                                                   nullptr);
  EXPECT_EQ(written, 1);
  return contents(bio.get());
}

std::string certificatePem(EVP_PKEY* key, const char* commonName) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  EXPECT_GT(X509_sign(cert.get(), key, EVP_sha256()), 0);
  Bio bio(BIO_new(BIO_s_mem()));
  EXPECT_EQ(PEM_write_bio_X509(bio.get(), cert.get()), 1);
  return contents(bio.get());
}

// The text as a FileMaker field gives it back: line ends as carriage returns or as spaces.
std::string withLineEndsAs(std::string pem, char replacement) {
  std::replace(pem.begin(), pem.end(), '\n', replacement);
  return pem;
}

int certificatesIn(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  int count = 0;
  while (Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))) ++count;
  return count;
}

bool keyLoads(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)) != nullptr;
}

TEST(PemRepair, EveryMarkerFormComesBackWhole) {
  const Key rsa = rsaKey();
  const Key ec = ecKey();
  ASSERT_TRUE(rsa && ec);
  const std::string authority = certificatePem(ec.get(), "Test Authority");
  const struct {
    const char* what;
    std::string pem;
    bool isKey;
    int certificates;
  } cases[] = {
      {"certificate", certificatePem(rsa.get(), "127.0.0.1"), false, 1},
      {"chain of two certificates", certificatePem(rsa.get(), "localhost") + authority, false, 2},
      {"RSA key", keyPem(rsa.get(), false), true, 0},
      {"EC key", keyPem(ec.get(), false), true, 0},
      {"PKCS#8 key", keyPem(rsa.get(), true), true, 0},
  };
  for (const auto& c : cases) {
    for (char lineEnd : {'\r', ' '}) {
      SCOPED_TRACE(std::string(c.what) + (lineEnd == ' ' ? " with spaces" : " with returns"));
      const std::string repaired = repairPem(withLineEndsAs(c.pem, lineEnd));
      EXPECT_EQ(repaired, c.pem);
      if (c.isKey)
        EXPECT_TRUE(keyLoads(repaired));
      else
        EXPECT_EQ(certificatesIn(repaired), c.certificates);
    }
  }
}

TEST(PemRepair, OnlyMarkerWordsAreJoined) {
  const struct {
    const char *text, *expected;
  } cases[] = {
      {"", ""},
      {"abc def\rghi", "abc\ndef\nghi"},
      // Dashes whose span holds body characters are no marker: nothing is joined across them.
      {"-----BEGIN abc -----", "-----BEGIN\nabc\n-----"},
      {"-----BEGIN X509 CRL----- AB -----END X509 CRL-----",
       "-----BEGIN X509 CRL-----\nAB\n-----END X509 CRL-----"},
      {"-----BEGIN CERTIFICATE", "-----BEGIN\nCERTIFICATE"},
      {"-----BEGIN  ENCRYPTED PRIVATE KEY-----", "-----BEGIN  ENCRYPTED PRIVATE KEY-----"},
  };
  for (const auto& c : cases) EXPECT_EQ(repairPem(c.text), c.expected) << c.text;
}

TEST(PemRepair, TheOptionsRepairCertificatesKeysAndAuthorities) {
  const Key ec = ecKey();
  ASSERT_TRUE(ec);
  const std::string certificate = certificatePem(ec.get(), "localhost");
  const std::string key = keyPem(ec.get(), true);
  ConnectionOptions options;
  ASSERT_TRUE(parseServerConnectionOptions("sslcertificate=" + withLineEndsAs(certificate, ' ') +
                                               "\rsslkey=" + withLineEndsAs(key, ' ') +
                                               "\rsslauthority=" + withLineEndsAs(certificate, ' '),
                                           {}, options))
      << options.errorText;
  EXPECT_EQ(options.certificates.certificate, certificate);
  EXPECT_EQ(options.certificates.key, key);
  EXPECT_EQ(options.certificates.authority, certificate);
  EXPECT_FALSE(options.enableSSL);
}

}  // namespace
}  // namespace halyon
