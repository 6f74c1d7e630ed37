/*
 * Copies out the text of the newest queued error, then empties the queue so that a later failure
 * cannot report this one.
 */
#include "util/crypto/openssl_error.hpp"

#include <openssl/err.h>

#include "util/crypto/openssl_library.hpp"

namespace wendro::crypto {

std::string take_openssl_error(const char* fallback) {
  unsigned long code = openssl().ERR_peek_last_error();
  std::string text = fallback;
  if (code != 0) {
    char buf[256];
    openssl().ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  openssl().ERR_clear_error();
  return text;
}

}  // namespace wendro::crypto
