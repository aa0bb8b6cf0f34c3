#pragma once
// A certificate authority made for one test run, and a leaf certificate it signed for the build's
// web host, its push host, localhost and 127.0.0.1. Servers take the leaf; clients trust the
// authority through a PEM file.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace pelmora::testing {

class TestAuthority {
 public:
  static std::expected<TestAuthority, std::string> create();

  X509* leaf_certificate() const { return leaf_.get(); }
  EVP_PKEY* leaf_key() const { return leaf_key_.get(); }

  // PEM files: the authority's certificate; the leaf's certificate and its private key.
  std::expected<void, std::string> write_authority(const std::filesystem::path& file) const;
  std::expected<void, std::string> write_leaf(const std::filesystem::path& certificate_file,
                                              const std::filesystem::path& key_file) const;

  struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
  };
  using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
  using Cert = std::unique_ptr<X509, CertDeleter>;

 private:
  TestAuthority() = default;
  Key authority_key_;
  Cert authority_;
  Key leaf_key_;
  Cert leaf_;
};

// The text of OpenSSL's latest error, after `what`.
std::string openssl_failure(std::string_view what);

}  // namespace pelmora::testing
