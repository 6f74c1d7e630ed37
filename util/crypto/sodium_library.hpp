#pragma once
// libsodium, loaded at its first use (util/platform/shared_library.hpp), for the same reason
// as libcrypto (util/crypto/openssl_library.hpp): the client's usual commands never seal or
// compare secrets. Every call into it from util/crypto goes through this table.

#include <sodium.h>

namespace wendro::crypto {

#define WENDRO_SODIUM_FUNCTIONS(X)                                                                                  \
  X(crypto_aead_xchacha20poly1305_ietf_decrypt) X(crypto_aead_xchacha20poly1305_ietf_encrypt) X(sodium_memcmp)     \
  X(sodium_memzero)

struct SodiumLibrary {
#define WENDRO_SODIUM_MEMBER(name) decltype(&::name) name = nullptr;
  WENDRO_SODIUM_FUNCTIONS(WENDRO_SODIUM_MEMBER)
#undef WENDRO_SODIUM_MEMBER
};

// The table, loaded by the first caller (the others wait for it).
const SodiumLibrary& sodium();

}  // namespace wendro::crypto
