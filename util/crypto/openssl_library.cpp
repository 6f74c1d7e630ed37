/*
 * Fills the libcrypto function table once, on the first call, by expanding the function list into
 * one bind per name.
 */
#include "util/crypto/openssl_library.hpp"

#include <openssl/opensslv.h>

#include "util/platform/shared_library.hpp"

namespace wendro::crypto {
namespace {

#define WENDRO_OPENSSL_TEXT(x) #x
// Goes through a second macro so that the version is expanded before # quotes it: 3 gives
// "libcrypto.so.3".
#define WENDRO_OPENSSL_SONAME(version) "libcrypto.so." WENDRO_OPENSSL_TEXT(version)

}  // namespace

const OpenSslLibrary& openssl() {
  // The soname of the version whose headers this was built with.
  static const OpenSslLibrary loaded = platform::load_required_function_table<OpenSslLibrary>(
      WENDRO_OPENSSL_SONAME(OPENSSL_SHLIB_VERSION), [](platform::SharedLibrary& library, OpenSslLibrary& table) {
#define WENDRO_OPENSSL_BIND(name) library.bind(table.name, #name);
        WENDRO_OPENSSL_FUNCTIONS(WENDRO_OPENSSL_BIND)
#undef WENDRO_OPENSSL_BIND
      });
  return loaded;
}

}  // namespace wendro::crypto
