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

// Why a text is not a UUID: "UUID parsing failed: " and the parser's reason.
inline Error uuid_parse_error(const Error& parse) { return Error("UUID parsing failed: " + parse.message()); }

// A stored id that must be a UUID, in canonical form; another text is the parser's error
// under `context`.
inline Result<std::string> stored_uuid(std::string_view text, std::string_view context) {
  auto id = Uuid::parse(text);
  if (!id) return std::unexpected(uuid_parse_error(id.error()).context(std::string(context)));
  return id->to_string();
}

}  // namespace wendro::db
