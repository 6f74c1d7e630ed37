#pragma once
// The text of the newest OpenSSL error on this thread, and the queue cleared.

#include <string>

namespace wendro::crypto {

std::string take_openssl_error(const char* fallback);

}  // namespace wendro::crypto
