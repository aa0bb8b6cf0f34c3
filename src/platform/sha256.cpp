/*
 * Computes SHA-256 through OpenSSL's EVP digest interface, kept behind a private Impl so callers
 * never see OpenSSL types. The constructor creates and initialises the context, update feeds it
 * pieces in order, and finish_hex ends the digest once. A sticky failed flag turns any OpenSSL
 * error, and any use after finishing, into an empty result.
 */
#include "platform/sha256.hpp"

#include <openssl/evp.h>

namespace pelmora::platform {

struct Sha256::Impl {
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context;
  // Once set it stays set: later updates are skipped and finish_hex gives an empty string.
  bool failed = false;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->context.reset(EVP_MD_CTX_new());
  impl_->failed = !impl_->context || EVP_DigestInit_ex(impl_->context.get(), EVP_sha256(), nullptr) != 1;
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const char> data) {
  if (impl_->failed || data.empty()) return;
  impl_->failed = EVP_DigestUpdate(impl_->context.get(), data.data(), data.size()) != 1;
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A digest that could not be computed matches no 64-digit text.
  if (impl_->failed || EVP_DigestFinal_ex(impl_->context.get(), digest, &length) != 1 || length != 32) {
    impl_->failed = true;
    return {};
  }
  // Set after success too, so a second finish_hex returns empty instead of finalising the same
  // context again.
  impl_->failed = true;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (unsigned int i = 0; i < 32; ++i) {
    // Each byte gives two digits, high nibble first: 0x3c gives '3' then 'c'.
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return text;
}

std::string sha256_hex(std::string_view data) {
  Sha256 digest;
  digest.update(data);
  return digest.finish_hex();
}

}  // namespace pelmora::platform
