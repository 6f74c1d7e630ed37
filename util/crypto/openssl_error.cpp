#include "util/crypto/openssl_error.hpp"

#include <openssl/err.h>

namespace wendro::crypto {

std::string take_openssl_error(const char* fallback) {
  unsigned long code = ERR_peek_last_error();
  std::string text = fallback;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  ERR_clear_error();
  return text;
}

}  // namespace wendro::crypto
