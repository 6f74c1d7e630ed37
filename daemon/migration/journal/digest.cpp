/*
 * Writes a JSON value as canonical text and returns the SHA-256 of those bytes as hexadecimal
 * text.
 */
#include "daemon/migration/journal/digest.hpp"

#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/json/writer.hpp"

namespace wendro::migration {

std::string journal_value_digest(const json::Value& value) {
  const std::string text = json::to_canonical(value);
  return crypto::hex_encode(crypto::sha256(crypto::as_bytes(text)));
}

}  // namespace wendro::migration
