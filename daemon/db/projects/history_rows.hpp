#pragma once
// db/worktrees and db/change_history: git worktrees made for projects, and the history of
// changes to configuration and shared objects (180 days, 5,000 rows at most).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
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
// One row of (path, project_id, branch, base_sha, created_at, team_id): none when its project
// id or time does not read; a missing or mistyped column is an error.
Result<std::optional<WorktreeRow>> read_worktree_row(const Statement& st);
// Rows whose project id or time does not read are left out.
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

// The error of a row whose stored `column` ("id", "kind" or "action") holds a text that reads
// as no value: a conversion failure reported at column 0, whichever column it was.
Error bad_change_history_value(std::string_view column, std::string_view value);

// Whether the entry's earlier state can be brought back.
bool change_restorable(ChangeKind kind, ChangeAction action, bool has_before);

// One row of the change columns ("id, at, kind, action, target_id, target_name, actor,
// summary, before, after"), with its before and after images.
Result<ChangeEntryRow> read_change_row(const Statement& st);
// Every row of a listing of those columns, without their images; the first row that cannot
// be read ends the listing with its error.
Result<std::vector<ChangeEntryRow>> collect_change_entries(Statement& st, const QueryContexts& contexts = {});

Result<void> record_change(Database& db, const ChangeEntryRow& change);
Result<std::optional<ChangeEntryRow>> get_change(Database& db, std::string_view id);
// Newest first, equal times by id; the entries without their images.
Result<std::vector<ChangeEntryRow>> list_changes(Database& db, const std::optional<ChangeKind>& kind,
                                                 std::uint32_t limit);

}  // namespace wendro::db
