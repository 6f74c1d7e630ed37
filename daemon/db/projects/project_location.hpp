#pragma once
// db/projects: where a project lives, for features that work in a project's folder.

#include <optional>
#include <string>
#include <string_view>

#include "daemon/db/engine/database.hpp"

namespace wendro::db {

// The stored working folder of a project; none for a project that is not stored.
Result<std::optional<std::string>> project_location(Database& db, std::string_view project_id);

}  // namespace wendro::db
