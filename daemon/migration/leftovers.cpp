#include "daemon/migration/leftovers.hpp"

#include "daemon/core/layout.hpp"
#include "util/json/parser.hpp"
#include "util/platform/private_files.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

const json::Value* member_of_kind(const json::Value& object, std::string_view key, json::Kind kind) {
  const json::Value* v = object.find(key);
  return v && v->kind() == kind ? v : nullptr;
}

std::optional<fs::path> path_member(const json::Value* layout, std::string_view key) {
  if (!layout) return std::nullopt;
  const json::Value* v = member_of_kind(*layout, key, json::Kind::string);
  if (!v) return std::nullopt;
  return fs::path(v->as_string());
}

}  // namespace

std::optional<CompletedMigrationDirs> read_completed_migration(const fs::path& data_dir) {
  auto text = platform::read_file(data_dir / "migration" / "completed-journal.json");
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  // The journal's required members, then the parts of its path map used here.
  for (auto key : {"migration_id", "created_by_version", "phase"})
    if (!member_of_kind(*doc, key, json::Kind::string)) return std::nullopt;
  for (auto key : {"artifacts", "moves", "actions"})
    if (!member_of_kind(*doc, key, json::Kind::array)) return std::nullopt;
  const json::Value* paths = member_of_kind(*doc, "paths", json::Kind::object);
  if (!paths) return std::nullopt;
  const json::Value* platform = member_of_kind(*paths, "platform", json::Kind::string);
  if (!platform || !parse_platform(platform->as_string())) return std::nullopt;
  const json::Value* old_layout = member_of_kind(*paths, "old", json::Kind::object);
  const json::Value* new_layout = member_of_kind(*paths, "new", json::Kind::object);
  auto old_config = path_member(old_layout, "config_path"), new_config = path_member(new_layout, "config_path");
  auto old_data = path_member(old_layout, "data_dir"), new_data = path_member(new_layout, "data_dir");
  auto old_daemon = path_member(old_layout, "daemon_path");
  if (!old_config || !new_config || !old_data || !new_data || !old_daemon) return std::nullopt;
  if (!old_config->has_parent_path() || !new_config->has_parent_path()) return std::nullopt;
  CompletedMigrationDirs dirs{old_config->parent_path(), new_config->parent_path(), *old_data, *new_data, std::nullopt};
  if (old_daemon->has_parent_path()) dirs.old_program_dir = old_daemon->parent_path();
  return dirs;
}

Result<void> move_former_config_leftovers(const CompletedMigrationDirs& d) {
  if (same_path(d.old_config_dir, d.new_config_dir)) return {};
  if (!has_former_product_component(d.old_config_dir)) return {};
  if (d.old_program_dir && path_within(*d.old_program_dir, d.old_config_dir)) return {};
  if (path_within(d.new_config_dir, d.old_config_dir)) return {};
  if (path_within(d.new_data_dir, d.old_config_dir)) return {};
  return failf("moving the leftovers of {} is not available in this build", d.old_config_dir.string());
}

Result<void> tidy_former_config_leftovers(const fs::path& data_dir) {
  auto dirs = read_completed_migration(data_dir);
  if (!dirs) return {};
  return move_former_config_leftovers(*dirs);
}

}  // namespace wendro::migration
