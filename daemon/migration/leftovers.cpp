/*
 * Clears out the folders of the former layout once a migration has completed.
 * tidy_former_config_leftovers takes the folders of both layouts from the completed journal, moves
 * what is still in the old config folder into the new one without overwriting, then removes the
 * old folders if they are empty. A journal that cannot be used means there is nothing to do, while
 * a failed move is an error.
 */
#include "daemon/migration/leftovers.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "daemon/core/layout.hpp"
#include "util/log/log.hpp"
#include "util/json/parser.hpp"
#include "util/platform/files/private_files.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

const json::Value* member_of_kind(const json::Value& object, std::string_view key, json::Kind kind) {
  const json::Value* v = object.find(key);
  return v && v->kind() == kind ? v : nullptr;
}

// Accepts a null layout, so the caller can look up all five paths first and test them together.
std::optional<fs::path> path_member(const json::Value* layout, std::string_view key) {
  if (!layout) return std::nullopt;
  const json::Value* v = member_of_kind(*layout, key, json::Kind::string);
  if (!v) return std::nullopt;
  return fs::path(v->as_string());
}

const log::Log kLog("wendro_daemon::migration");

// lstat does not follow links, so a dangling symbolic link counts as taken too.
bool taken(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// Renames without ever replacing: false when the destination appeared meanwhile.
Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
  // The kernel tests and renames in one step, so a file created after taken() looked is not
  // overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  return failf("moving {} to {}: {}", from.string(), to.string(), std::strerror(errno));
}

}  // namespace

void remove_empty_former_product_dirs(const fs::path& dir) {
  // rmdir removes only empty folders, so its refusal is what protects remaining files; any failure
  // ends the climb.
  if (::rmdir(dir.c_str()) != 0) return;
  // Climbs only through parents with this one name: from /x/Zaph/config it removes config and
  // Zaph, then stops at x.
  for (fs::path p = dir.parent_path(); p.has_filename() && iequals(p.filename().string(), "zaph"); p = p.parent_path())
    if (::rmdir(p.c_str()) != 0) return;
}

// Every problem handled here, from an unreadable file to a member of the wrong type, gives
// nullopt.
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
  // A bare file name has no parent and would give an empty folder path.
  if (!old_config->has_parent_path() || !new_config->has_parent_path()) return std::nullopt;
  CompletedMigrationDirs dirs{old_config->parent_path(), new_config->parent_path(), *old_data, *new_data, std::nullopt};
  if (old_daemon->has_parent_path()) dirs.old_program_dir = old_daemon->parent_path();
  return dirs;
}

Result<void> move_former_config_leftovers(const CompletedMigrationDirs& d) {
  if (same_path(d.old_config_dir, d.new_config_dir)) return {};
  if (!has_former_product_component(d.old_config_dir)) return {};
  if (d.old_program_dir && path_within(*d.old_program_dir, d.old_config_dir)) return {};
  // If the new folder lay inside the old one, as /a/b in /a, the loop would try to move b into
  // itself.
  if (path_within(d.new_config_dir, d.old_config_dir)) return {};
  if (path_within(d.new_data_dir, d.old_config_dir)) return {};
  const fs::path leftovers = d.new_config_dir / "zaph-leftovers";
  std::error_code list_ec;
  fs::directory_iterator it(d.old_config_dir, list_ec);
  // A folder that cannot be listed is only pruned (it may be gone already).
  const bool listing = !list_ec;
  for (; !list_ec && it != fs::directory_iterator(); it.increment(list_ec)) {
    const fs::path from = it->path();
    const std::string name = from.filename().string();
    std::vector<fs::path> candidates;
    // a.txt goes to the new folder, or to the leftovers folder if that name is taken, or stays if
    // both are. profiles.json skips the first place, so an old one never becomes the new folder's
    // own.
    if (!iequals(name, "profiles.json")) candidates.push_back(d.new_config_dir / name);
    candidates.push_back(leftovers / name);
    for (const auto& to : candidates) {
      if (taken(to)) continue;
      std::error_code ec;
      fs::create_directories(to.parent_path(), ec);
      if (ec) return failf("creating {}: {}", to.parent_path().string(), ec.message());
      auto moved = rename_no_replace(from, to);
      if (!moved) return std::unexpected(std::move(moved.error()));
      if (!*moved) continue;  // taken since the look: the next place, or it stays
      kLog.info("moved a Zaph leftover into the Wendro config dir",
                {log::kv("from", from.string()), log::kv("to", to.string())});
      break;
    }
  }
  // A listing that broke off midway is an error, and nothing is pruned.
  if (listing && list_ec) return failf("reading {}: {}", d.old_config_dir.string(), list_ec.message());
  remove_empty_former_product_dirs(d.old_config_dir);
  // The old data folder is only removed if empty; its contents are not moved.
  if (!same_path(d.old_data_dir, d.new_data_dir) && has_former_product_component(d.old_data_dir))
    remove_empty_former_product_dirs(d.old_data_dir);
  return {};
}

Result<void> tidy_former_config_leftovers(const fs::path& data_dir) {
  auto dirs = read_completed_migration(data_dir);
  if (!dirs) return {};
  return move_former_config_leftovers(*dirs);
}

}  // namespace wendro::migration
