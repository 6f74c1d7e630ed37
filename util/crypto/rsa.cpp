/*
 * Reads an RSA private key from one of two DER forms and signs with it. `from_der` hands out a key
 * only after it has been parsed to the last byte and found to be RSA, which `sign_rs256` relies
 * on. The OpenSSL handle is owned through `Impl`, so a moved-from object holds no key and must not
 * sign.
 */
#include "util/crypto/rsa.hpp"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "util/crypto/openssl_error.hpp"
#include "util/crypto/openssl_library.hpp"
#include "util/crypto/openssl_ptr.hpp"

namespace wendro::crypto {

struct RsaPrivateKey::Impl {
  detail::Pkey key;
};

RsaPrivateKey::RsaPrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RsaPrivateKey::RsaPrivateKey(RsaPrivateKey&&) noexcept = default;
RsaPrivateKey& RsaPrivateKey::operator=(RsaPrivateKey&&) noexcept = default;
RsaPrivateKey::~RsaPrivateKey() = default;

Result<RsaPrivateKey> RsaPrivateKey::from_der(ByteView der, Form form) {
  const unsigned char* p = der.data();
  long size = static_cast<long>(der.size());
  detail::Pkey key;
  if (form == Form::pkcs1) {
    key.reset(openssl().d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, size));
  } else {
    PKCS8_PRIV_KEY_INFO* info = openssl().d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, size);
    if (info) {
      key.reset(openssl().EVP_PKCS82PKEY(info));
      // The converted key does not depend on `info`, which is freed whether or not the conversion
      // worked.
      openssl().PKCS8_PRIV_KEY_INFO_free(info);
    }
  }
  if (!key) return fail(take_openssl_error("not a valid key"));
  if (p != der.data() + der.size()) return fail("trailing bytes after the key");
  // PKCS#8 names its own algorithm, so a well-formed body may hold another kind of key.
  if (openssl().EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return fail("the key is not an RSA key");
  return RsaPrivateKey(std::make_unique<Impl>(Impl{std::move(key)}));
}

Result<Bytes> RsaPrivateKey::sign_rs256(ByteView message) const {
  detail::MdCtx ctx(openssl().EVP_MD_CTX_new());
  // Set by EVP_DigestSignInit and owned by `ctx`, so it is not freed here.
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || openssl().EVP_DigestSignInit(ctx.get(), &pctx, openssl().EVP_sha256(), nullptr, impl_->key.get()) != 1 ||
      openssl().EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
    return fail(take_openssl_error("cannot start an RSA signature"));
  std::size_t length = 0;
  // With no output buffer the call signs nothing and only reports the largest size a signature can
  // take.
  if (openssl().EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1)
    return fail(take_openssl_error("cannot sign"));
  Bytes signature(length);
  if (openssl().EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1)
    return fail(take_openssl_error("cannot sign"));
  // The second call stored the length actually written.
  signature.resize(length);
  return signature;
}

}  // namespace wendro::crypto
