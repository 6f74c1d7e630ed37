/*
 * Fills the libsodium function table once, on the first call; the function list expands to one
 * bind per name, pairing each member with its symbol.
 */
#include "util/crypto/sodium_library.hpp"

#include "util/platform/shared_library.hpp"

namespace wendro::crypto {

const SodiumLibrary& sodium() {
  static const SodiumLibrary loaded = platform::load_required_function_table<SodiumLibrary>(
      "libsodium.so.23", [](platform::SharedLibrary& library, SodiumLibrary& table) {
#define WENDRO_SODIUM_BIND(name) library.bind(table.name, #name);
        WENDRO_SODIUM_FUNCTIONS(WENDRO_SODIUM_BIND)
#undef WENDRO_SODIUM_BIND
      });
  return loaded;
}

}  // namespace wendro::crypto
