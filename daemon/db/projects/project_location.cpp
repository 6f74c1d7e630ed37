/*
 * Looks up one project's stored folder by id on the reader connection, keeping a failed read,
 * which is an error, apart from an id with no row, which gives an empty optional.
 */
#include "daemon/db/projects/project_location.hpp"

namespace wendro::db {

Result<std::optional<std::string>> project_location(Database& db, std::string_view project_id) {
  auto guard = lock_db(db.reader());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare("SELECT working_dir FROM projects WHERE id = ?1");
  if (!st) return fail_with(st, "failed to read the project's folder");
  st->bind(1, project_id);
  auto row = st->step();
  if (!row) return fail_with(row, "failed to read the project's folder");
  if (!*row) return std::optional<std::string>();
  auto dir = st->text(0);
  if (!dir) return fail_with(dir, "failed to read the project's folder");
  return std::optional<std::string>(std::move(*dir));
}

}  // namespace wendro::db
