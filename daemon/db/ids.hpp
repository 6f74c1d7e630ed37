#pragma once
// Identifier texts made by this layer.

#include <string>
#include <string_view>

namespace wendro::db {

// A random version-4 UUID as 36 lower-case characters with hyphens.
std::string random_uuid_text();
// Whether the text reads as a UUID (hyphenated, braced, "urn:uuid:" or 32 hex digits);
// gives its lower-case hyphenated form, or an empty text when it does not.
std::string canonical_uuid(std::string_view text);
// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace wendro::db
