/*
 * Fills the table of GnuTLS function pointers once, on the first call, and returns that same
 * constant table afterwards.
 */
#include "util/tls/gnutls_library.hpp"

#include "util/platform/shared_library.hpp"

namespace wendro::tls {

const GnuTlsLibrary& gnutls() {
  static const GnuTlsLibrary loaded = platform::load_required_function_table<GnuTlsLibrary>(
      "libgnutls.so.30", [](platform::SharedLibrary& library, GnuTlsLibrary& table) {
// For `init` this binds table.init to "gnutls_init".
#define WENDRO_GNUTLS_BIND(name) library.bind(table.name, "gnutls_" #name);
        WENDRO_GNUTLS_FUNCTIONS(WENDRO_GNUTLS_BIND)
#undef WENDRO_GNUTLS_BIND
      });
  return loaded;
}

}  // namespace wendro::tls
