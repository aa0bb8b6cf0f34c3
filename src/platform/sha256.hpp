#pragma once
// SHA-256 over data that arrives in pieces.
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pelmora::platform {

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::span<const char> data);
  // The digest of everything given so far as 64 lower-case hexadecimal digits; ends the digest.
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The digest of `data` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace pelmora::platform
