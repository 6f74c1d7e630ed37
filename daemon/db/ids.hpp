#pragma once
// Identifier columns: stored ids are read leniently, an unreadable one counting as absent.

#include <string>
#include <string_view>

#include "util/uuid.hpp"

namespace wendro::db {

// The lower-case hyphenated form of a UUID text in any accepted form, or an empty text when
// the text is not a UUID.
inline std::string canonical_uuid(std::string_view text) {
  auto id = Uuid::parse(text);
  return id ? id->to_string() : std::string();
}

}  // namespace wendro::db
