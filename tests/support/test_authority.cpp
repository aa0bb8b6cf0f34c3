/*
 * Generates a two-level certificate chain for TLS tests with OpenSSL and writes it as PEM. The
 * chain is a self-signed authority and a server leaf it signs, both on P-256 keys. create makes
 * the authority first, because the leaf takes its issuer name and signing key from it.
 * write_authority then writes the CA file for clients, and write_leaf writes the certificate and
 * key a server loads. openssl_failure adds the text of the oldest queued OpenSSL error to a
 * failure message.
 */
#include "support/test_authority.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>

#include "config/build_hosts.hpp"

namespace pelmora::testing {
namespace {

using Key = TestAuthority::Key;
using Cert = TestAuthority::Cert;

// Parses a configuration-style value such as "critical,CA:TRUE" into an extension and appends it
// at the end (-1). X509_add_ext stores a copy, so the parsed extension is freed here in either
// case.
bool add_extension(X509* cert, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for `key`, signed by `issuer_key` (self-signed when `issuer` is null).
std::expected<Cert, std::string> make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer,
                                                  EVP_PKEY* issuer_key, const std::string& alt_names) {
  // The counter is shared by all certificates in the process, so each one gets a different serial
  // even across threads.
  static std::atomic<long> serial{1};
  Cert cert(X509_new());
  if (!cert) return std::unexpected(openssl_failure("X509_new"));
  // The value 2 means X.509 version 3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // The certificate is valid from one hour before now until seven days after.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("pelmora tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate names its own subject as issuer.
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);

  X509V3_CTX context;
  // The context gives the issuer certificate, used for the authority key identifier; a self-signed
  // certificate is its own issuer.
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  const bool is_authority = issuer == nullptr;
  // The authority gets CA:TRUE with certificate and CRL signing; the leaf gets CA:FALSE with
  // digitalSignature only. Both get key identifiers.
  bool ok = add_extension(cert.get(), &context, NID_basic_constraints,
                          is_authority ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
            add_extension(cert.get(), &context, NID_key_usage,
                          is_authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature") &&
            add_extension(cert.get(), &context, NID_subject_key_identifier, "hash") &&
            add_extension(cert.get(), &context, NID_authority_key_identifier, "keyid:always");
  // Only the leaf gets serverAuth and subject alternative names, which a client checks against the
  // host it connects to.
  if (!is_authority) {
    ok = ok && add_extension(cert.get(), &context, NID_ext_key_usage, "serverAuth") &&
         add_extension(cert.get(), &context, NID_subject_alt_name, alt_names.c_str());
  }
  if (!ok) return std::unexpected(openssl_failure("certificate extension"));
  // X509_sign returns 0 on failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return std::unexpected(openssl_failure("X509_sign"));
  return cert;
}

template <typename Write>
std::expected<void, std::string> write_pem(const std::filesystem::path& file, Write write) {
  // fclose is checked as well, because buffered output can fail only when flushed.
  FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) return std::unexpected("cannot open " + file.string());
  const bool written = write(out);
  if (std::fclose(out) != 0 || !written) return std::unexpected("cannot write " + file.string());
  return {};
}

}  // namespace

std::string openssl_failure(std::string_view what) {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return std::string(what) + ": " + text;
}

std::expected<TestAuthority, std::string> TestAuthority::create() {
  TestAuthority made;
  // Both keys are generated before any certificate, and either failure ends create.
  made.authority_key_.reset(EVP_EC_gen("P-256"));
  made.leaf_key_.reset(EVP_EC_gen("P-256"));
  if (!made.authority_key_ || !made.leaf_key_) return std::unexpected(openssl_failure("key generation"));
  auto authority =
      make_certificate(made.authority_key_.get(), "pelmora test authority", nullptr, made.authority_key_.get(), "");
  if (!authority) return std::unexpected(authority.error());
  made.authority_ = std::move(*authority);
  const std::string alt_names = std::string("DNS:") + config::kAllowedWebHost + ",DNS:" + config::kPushServiceHost +
                                ",DNS:localhost,IP:127.0.0.1";
  auto leaf =
      make_certificate(made.leaf_key_.get(), "localhost", made.authority_.get(), made.authority_key_.get(), alt_names);
  if (!leaf) return std::unexpected(leaf.error());
  made.leaf_ = std::move(*leaf);
  return made;
}

std::expected<void, std::string> TestAuthority::write_authority(const std::filesystem::path& file) const {
  return write_pem(file, [&](FILE* out) { return PEM_write_X509(out, authority_.get()) == 1; });
}

std::expected<void, std::string> TestAuthority::write_leaf(const std::filesystem::path& certificate_file,
                                                           const std::filesystem::path& key_file) const {
  // A failure to write the certificate is returned before the key file is touched.
  if (auto written = write_pem(certificate_file, [&](FILE* out) { return PEM_write_X509(out, leaf_.get()) == 1; });
      !written) {
    return written;
  }
  return write_pem(key_file, [&](FILE* out) {
    // The null cipher and passphrase write the key unencrypted, so a server can load it without a
    // prompt.
    return PEM_write_PrivateKey(out, leaf_key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
}

}  // namespace pelmora::testing
