#include "daemon/migration/plan.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "daemon/migration/tree_moves.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

bool lexists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool same_brand(const BrandLayout& a, const BrandLayout& b) {
  auto same_optional = [](const std::optional<fs::path>& x, const std::optional<fs::path>& y) {
    return x.has_value() == y.has_value() && (!x || same_path(*x, *y));
  };
  return same_path(a.config_path, b.config_path) && same_path(a.data_dir, b.data_dir) &&
         same_path(a.attachments_dir, b.attachments_dir) && same_path(a.daemon_path, b.daemon_path) &&
         same_path(a.cli_path, b.cli_path) && a.service_name == b.service_name &&
         same_optional(a.service_definition, b.service_definition);
}

}  // namespace

MoveRecord new_move_record(std::string label, const fs::path& source, const fs::path& destination) {
  MoveRecord m;
  m.label = std::move(label);
  m.source = source;
  m.destination = destination;
  m.initially_present = lexists(source);
  return m;
}

std::vector<MoveRecord> plan_moves(const MigrationPaths& p) {
  std::vector<MoveRecord> moves;
  moves.push_back(new_move_record("config", p.old.config_path, p.current.config_path));
  if (!same_path(p.old.data_dir, p.old.config_path))
    moves.push_back(new_move_record("data", p.old.data_dir, p.current.data_dir));
  const bool carried_by_data =
      path_within(p.old.attachments_dir, p.old.data_dir) && path_within(p.current.attachments_dir, p.current.data_dir);
  if (!carried_by_data && !same_path(p.old.attachments_dir, p.old.data_dir) &&
      !same_path(p.old.attachments_dir, p.old.config_path))
    moves.push_back(new_move_record("attachments", p.old.attachments_dir, p.current.attachments_dir));
  return moves;
}

std::vector<ActionRecord> plan_actions(std::size_t moves) {
  std::vector<ActionRecord> actions;
  auto add = [&](ActionType t, std::uint64_t index = 0) { actions.push_back(ActionRecord{{t, index}}); };
  add(ActionType::stop_old_service);
  add(ActionType::disable_old_service);
  for (std::size_t i = 0; i < moves; ++i) add(ActionType::move_state, i);
  for (ActionType t : {ActionType::install_new_service, ActionType::reload_service_manager,
                       ActionType::enable_new_service, ActionType::start_new_service, ActionType::probe_new_daemon,
                       ActionType::install_aliases, ActionType::write_completed_marker})
    add(t);
  return actions;
}

Result<void> check_move_destinations(const std::vector<MoveRecord>& moves) {
  for (const auto& m : moves) {
    if (!m.initially_present || !lexists(m.destination)) continue;
    auto empty = is_empty_path(m.destination);
    if (!empty) return std::unexpected(std::move(empty.error()));
    if (*empty) continue;
    auto child = first_conflicting_child(m.source, m.destination);
    if (!child) return std::unexpected(std::move(child.error()));
    if (*child)
      return failf("migration destination already contains {} next to unrelated state",
                   (m.destination / **child).string());
    auto folders = both_directories(m.source, m.destination);
    if (!folders) return std::unexpected(std::move(folders.error()));
    if (!*folders) return failf("migration destination already contains unrelated state: {}", m.destination.string());
  }
  return {};
}

bool same_layout(const MigrationPaths& a, const MigrationPaths& b) {
  return a.platform == b.platform && a.explicit_config == b.explicit_config && same_brand(a.old, b.old) &&
         same_brand(a.current, b.current) && same_path(a.journal_dir, b.journal_dir) &&
         same_path(a.backup_dir, b.backup_dir) && same_path(a.completed_marker, b.completed_marker);
}

}  // namespace wendro::migration
