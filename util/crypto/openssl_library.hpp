#pragma once
// OpenSSL's libcrypto, loaded at its first use (util/platform/shared_library.hpp): linked the
// usual way, its relocation alone costs every start of the command-line client, whose usual
// commands never hash, sign or seal. Every call into libcrypto from util/crypto, util/tls's
// configuration and the host identity goes through this table; a missing library ends the
// process as the loader would have at exec. Boost's TLS stream and the certificate reader
// (whose OpenSSL macros call it directly) link it the usual way: only the daemon reaches them.

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace wendro::crypto {

// The functions called, each under its own name.
#define WENDRO_OPENSSL_FUNCTIONS(X) \
  X(BIO_free) X(BIO_new_mem_buf) X(ERR_clear_error) X(ERR_error_string_n) X(ERR_peek_last_error)                   \
  X(EVP_CIPHER_CTX_ctrl) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_new) X(EVP_DecryptFinal_ex)                       \
  X(EVP_DecryptInit_ex) X(EVP_DecryptUpdate) X(EVP_Digest) X(EVP_DigestFinal_ex) X(EVP_DigestInit_ex)              \
  X(EVP_DigestInit_ex2) X(EVP_MD_fetch)                                                                            \
  X(EVP_DigestSign) X(EVP_DigestSignInit) X(EVP_DigestUpdate) X(EVP_DigestVerify) X(EVP_DigestVerifyInit)          \
  X(EVP_EncryptFinal_ex) X(EVP_EncryptInit_ex) X(EVP_EncryptUpdate) X(EVP_MD_CTX_free) X(EVP_MD_CTX_new)           \
  X(EVP_PKCS82PKEY) X(EVP_PKEY_CTX_free) X(EVP_PKEY_CTX_new) X(EVP_PKEY_CTX_set_rsa_padding) X(EVP_PKEY_derive)    \
  X(EVP_PKEY_derive_init) X(EVP_PKEY_derive_set_peer) X(EVP_PKEY_free) X(EVP_PKEY_get_base_id)                     \
  X(EVP_PKEY_get_raw_private_key) X(EVP_PKEY_get_raw_public_key) X(EVP_PKEY_new_raw_private_key)                   \
  X(EVP_PKEY_new_raw_public_key) X(EVP_aes_256_gcm) X(EVP_chacha20_poly1305) X(EVP_sha256)            \
  X(OPENSSL_cleanse) X(PEM_read_bio_PrivateKey) X(PEM_read_bio_X509) X(PKCS5_PBKDF2_HMAC)                          \
  X(PKCS8_PRIV_KEY_INFO_free) X(X509_check_private_key) X(X509_free) X(d2i_AutoPrivateKey)                         \
  X(d2i_PKCS8_PRIV_KEY_INFO) X(d2i_PrivateKey)

struct OpenSslLibrary {
#define WENDRO_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;
  WENDRO_OPENSSL_FUNCTIONS(WENDRO_OPENSSL_MEMBER)
#undef WENDRO_OPENSSL_MEMBER
};

// The table, loaded by the first caller (the others wait for it).
const OpenSslLibrary& openssl();

}  // namespace wendro::crypto
