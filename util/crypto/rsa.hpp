#pragma once
// RSA private keys read from DER, and RSASSA-PKCS1-v1_5 signatures with SHA-256 (the "RS256"
// of JSON Web Tokens).

#include <memory>
#include <string_view>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro::crypto {

class RsaPrivateKey {
 public:
  enum class Form { pkcs1, pkcs8 };
  // "RSA PRIVATE KEY" bodies are PKCS#1, "PRIVATE KEY" bodies PKCS#8 (which must hold an RSA
  // key). The error is the library's reason.
  static Result<RsaPrivateKey> from_der(ByteView der, Form form);

  RsaPrivateKey(RsaPrivateKey&&) noexcept;
  RsaPrivateKey& operator=(RsaPrivateKey&&) noexcept;
  ~RsaPrivateKey();

  // The signature, as long as the key's modulus.
  Result<Bytes> sign_rs256(ByteView message) const;

 private:
  struct Impl;
  explicit RsaPrivateKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wendro::crypto
