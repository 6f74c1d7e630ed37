#pragma once
// Identifier columns: stored ids are read leniently, an unreadable one counting as absent.

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::db {

// The lower-case hyphenated form of a UUID text in any accepted form, or an empty text when
// the text is not a UUID.
inline std::string canonical_uuid(std::string_view text) {
  auto id = Uuid::parse(text);
  return id ? id->to_string() : std::string();
}

// A stored id that must be a UUID, in canonical form; another text is the error
// "UUID parsing failed: invalid character" under `context`.
inline Result<std::string> stored_uuid(std::string_view text, std::string_view context) {
  std::string c = canonical_uuid(text);
  if (c.empty()) return std::unexpected(Error("UUID parsing failed: invalid character").context(std::string(context)));
  return c;
}

}  // namespace wendro::db
