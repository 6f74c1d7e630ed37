#pragma once
// Owning pointers to the OpenSSL objects the crypto code creates.

#include <memory>

#include <openssl/evp.h>

#include "util/crypto/openssl_library.hpp"

namespace wendro::crypto::detail {

struct OpensslFree {
  void operator()(EVP_PKEY* p) const { openssl().EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { openssl().EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { openssl().EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, OpensslFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, OpensslFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, OpensslFree>;

}  // namespace wendro::crypto::detail
