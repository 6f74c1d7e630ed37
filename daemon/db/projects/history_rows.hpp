#pragma once
// db/worktrees and db/change_history: git worktrees made for projects, and the history of
// changes to configuration and shared objects (180 days, 5,000 rows at most).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "util/timestamp.hpp"
#include "protocol/node/change_history.hpp"

namespace wendro::db {

struct WorktreeRow {
  std::string path, branch, base_sha, project_id;
  Timestamp created_at;
  std::optional<std::string> team_id;
  bool operator==(const WorktreeRow&) const = default;
};

Result<void> save_worktree(Database& db, const WorktreeRow& row);
Result<void> delete_worktree(Database& db, std::string_view path);
// Rows that cannot be read are left out.
Result<std::vector<WorktreeRow>> list_project_worktrees(Database& db, std::string_view project_id);

// The change kinds and actions are the protocol's (wendro::ChangeKind, wendro::ChangeAction).

struct ChangeEntryRow {
  std::string id;
  std::int64_t at = 0;  // milliseconds since the epoch
  ChangeKind kind = ChangeKind::Config;
  ChangeAction action = ChangeAction::Updated;
  std::string target_id, target_name, actor, summary;
  std::optional<std::string> before, after;
  bool restorable = false;  // computed on read
  bool operator==(const ChangeEntryRow&) const = default;
};

// Whether the entry's earlier state can be brought back.
bool change_restorable(ChangeKind kind, ChangeAction action, bool has_before);

Result<void> record_change(Database& db, const ChangeEntryRow& change);
Result<std::optional<ChangeEntryRow>> get_change(Database& db, std::string_view id);
// Newest first, equal times by id.
Result<std::vector<ChangeEntryRow>> list_changes(Database& db, const std::optional<ChangeKind>& kind,
                                                 std::uint32_t limit);

}  // namespace wendro::db
