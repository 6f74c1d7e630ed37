/*
 * Reads and writes git worktree rows and the change history. The two differ in strictness: a
 * worktree whose project id or time does not parse is skipped, while a change row that does not
 * parse is an error. Single lookups and listings of changes share read_change_row, and a listing
 * then drops the images. Recording a change also prunes the history under the same lock, so the
 * table is trimmed by its own writes. Reads here use the writer connection as well.
 */
#include "daemon/db/projects/history_rows.hpp"

#include "daemon/db/engine/tables/conversion_error.hpp"
#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "protocol/rec/enum_name.hpp"

namespace wendro::db {

namespace {

// 180 days in milliseconds, 180 × 86,400,000, which is past the range of a 32-bit integer.
constexpr std::int64_t kMaxAgeMs = 15552000000;
constexpr std::int64_t kMaxRows = 5000;

}  // namespace

// INSERT OR REPLACE removes a conflicting row and inserts this one whole, so a column left out of
// the list would fall back to its default instead of keeping its old value.
Result<void> save_worktree(Database& db, const WorktreeRow& w) {
  return run_locked(db.writer(),
                    "INSERT OR REPLACE INTO worktrees (path, project_id, branch, base_sha, created_at, team_id)"
                    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                    "failed to save worktree", [&](Statement& s) {
                      s.bind(1, w.path).bind(2, w.project_id).bind(3, w.branch).bind(4, w.base_sha);
                      s.bind(5, format_time_offset(w.created_at)).bind(6, w.team_id);
                    });
}

Result<void> delete_worktree(Database& db, std::string_view path) {
  return run_locked(db.writer(), "DELETE FROM worktrees WHERE path = ?1", "failed to delete worktree",
                    [&](Statement& s) { s.bind(1, path); });
}

Result<std::optional<WorktreeRow>> read_worktree_row(const Statement& st) {
  auto path = st.text(0), project = st.text(1), branch = st.text(2), sha = st.text(3), created = st.text(4);
  auto team = st.opt_text(5);
  for (auto* column : {&path, &project, &branch, &sha, &created})
    if (!*column) return fail_with(*column, "failed to read a worktree row");
  if (!team) return fail_with(team, "failed to read a worktree row");
  WorktreeRow w;
  // canonical_uuid answers text that is no UUID with an empty string, which is why the checks here
  // and for the team test for empty.
  w.project_id = canonical_uuid(*project);
  auto at = parse_time(*created);
  if (w.project_id.empty() || !at) return std::optional<WorktreeRow>();
  w.path = std::move(*path);
  w.branch = std::move(*branch);
  w.base_sha = std::move(*sha);
  w.created_at = *at;
  if (*team) {
    std::string t = canonical_uuid(**team);
    if (!t.empty()) w.team_id = t;  // a team id that does not read is no team
  }
  return std::optional<WorktreeRow>(std::move(w));
}

Result<std::vector<WorktreeRow>> list_project_worktrees(Database& db, std::string_view project_id) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(
      "SELECT path, project_id, branch, base_sha, created_at, team_id FROM worktrees WHERE project_id = ?1");
  if (!st) return fail_with(st, "failed to prepare worktree query");
  st->bind(1, project_id);
  std::vector<WorktreeRow> out;
  bool first = true;
  // `first` separates a query that could not start from one that stopped partway: a failure of the
  // first step is returned, while a later one ends the listing with the rows read so far.
  for (;;) {
    auto more = st->step();
    if (!more) {
      if (first) return fail_with(more, "failed to query worktrees");
      break;
    }
    first = false;
    if (!*more) break;
    auto row = read_worktree_row(*st);
    // An error ends the listing; a row that is merely none is passed over by the next line.
    if (!row) return pass_error(row);
    if (*row) out.push_back(std::move(**row));
  }
  return out;
}

// The order of the tests matters. Config is settled first, so such an entry counts as restorable
// even with no before image, and Node never does. For the other kinds a before image is needed,
// and a Team entry passes only as Updated: Team with Updated and an image is true, Team with a
// remaining action is false even with an image.
bool change_restorable(ChangeKind kind, ChangeAction action, bool has_before) {
  if (kind == ChangeKind::Config) return true;
  if (kind == ChangeKind::Node) return false;
  if (action == ChangeAction::Restored || action == ChangeAction::PreUpdate) return false;
  if (action == ChangeAction::Updated) return has_before;
  return has_before && kind != ChangeKind::Team;
}

Error bad_change_history_value(std::string_view column, std::string_view value) {
  return column_conversion_error(0, "Text", fmt::format("bad change_history {}: {}", column, value));
}

Result<ChangeEntryRow> read_change_row(const Statement& st) {
  // The order of the checks decides which error a row with several bad columns reports: the column
  // types of id, kind, action and before, then the two names and the id's form, then the time and
  // the remaining columns.
  auto id = st.text(0);
  if (!id) return pass_error(id);
  auto kind = st.text(2);
  if (!kind) return pass_error(kind);
  auto action = st.text(3);
  if (!action) return pass_error(action);
  auto before = st.opt_text(8);
  if (!before) return pass_error(before);
  auto k = rec::enum_from_name<ChangeKind>(*kind);
  if (!k) return std::unexpected(bad_change_history_value("kind", *kind));
  auto a = rec::enum_from_name<ChangeAction>(*action);
  if (!a) return std::unexpected(bad_change_history_value("action", *action));
  auto parsed_id = Uuid::parse(*id);
  if (!parsed_id) return std::unexpected(bad_change_history_value("id", *id));
  ChangeEntryRow c;
  auto at = st.integer(1);
  if (!at) return pass_error(at);
  auto target_id = st.text(4), target_name = st.text(5), actor = st.text(6), summary = st.text(7);
  for (auto* r : {&target_id, &target_name, &actor, &summary})
    if (!*r) return pass_error(*r);
  auto after = st.opt_text(9);
  if (!after) return pass_error(after);
  // Formatting the parsed id again gives callers one spelling, whatever the stored text looked
  // like.
  c.id = parsed_id->to_string();
  c.at = *at;
  c.kind = *k;
  c.action = *a;
  c.target_id = std::move(*target_id);
  c.target_name = std::move(*target_name);
  c.actor = std::move(*actor);
  c.summary = std::move(*summary);
  c.before = std::move(*before);
  c.after = std::move(*after);
  // Worked out while the before image is still here; a listing drops the images afterwards, and
  // the flag then still tells what they allowed.
  c.restorable = change_restorable(c.kind, c.action, c.before.has_value());
  return c;
}

Result<std::vector<ChangeEntryRow>> collect_change_entries(Statement& st, const QueryContexts& contexts) {
  return read_all_rows(
      st,
      [](const Statement& row) -> Result<ChangeEntryRow> {
        auto c = read_change_row(row);
        if (c) c->before.reset(), c->after.reset();  // a listing shows entries, not their images
        return c;
      },
      contexts);
}

// The insert comes first, so the prune and the cap both count the new entry. An error from either
// of them is returned after the insert has already run.
Result<void> record_change(Database& db, const ChangeEntryRow& c) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& conn = guard->conn();
  auto insert = conn.prepare(
      "INSERT OR REPLACE INTO change_history (id, at, kind, action, target_id, target_name, actor, summary,"
      " \"before\", \"after\") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!insert) return fail_with(insert, "failed to record a change");
  insert->bind(1, c.id).bind(2, c.at).bind(3, rec::enum_name(c.kind));
  insert->bind(4, rec::enum_name(c.action)).bind(5, c.target_id).bind(6, c.target_name);
  insert->bind(7, c.actor).bind(8, c.summary).bind(9, c.before).bind(10, c.after);
  if (auto r = insert->run(); !r) return fail_with(r, "failed to record a change");
  auto by_age = conn.prepare("DELETE FROM change_history WHERE at < ?1");
  if (!by_age) return fail_with(by_age, "failed to prune old changes");
  // The cutoff is taken from the entry's own time, not from the clock: an entry at 20,000,000,000
  // removes rows before 4,448,000,000. A row exactly at the cutoff stays.
  if (auto r = by_age->bind(1, c.at - kMaxAgeMs).run(); !r) return fail_with(r, "failed to prune old changes");
  // Keeps the 5,000 latest rows by time, so with 5,003 rows the three oldest go. An entry dated
  // before 5,000 others is removed here right after its own insert.
  auto cap = conn.prepare(
      "DELETE FROM change_history WHERE id NOT IN (SELECT id FROM change_history ORDER BY at DESC LIMIT ?1)");
  if (!cap) return fail_with(cap, "failed to cap the change history");
  if (auto r = cap->bind(1, kMaxRows).run(); !r) return fail_with(r, "failed to cap the change history");
  return {};
}

// The columns read_change_row reads, in its order.
constexpr SqlFragment kChangeColumns =
    "id, at, kind, action, target_id, target_name, actor, summary, \"before\", \"after\"";

Result<std::optional<ChangeEntryRow>> get_change(Database& db, std::string_view id) {
  return query_first_row(db.writer(), sql_join<"SELECT ", kChangeColumns, " FROM change_history WHERE id = ?1">, id,
                         "failed to read a change", read_change_row);
}

Result<std::vector<ChangeEntryRow>> list_changes(Database& db, const std::optional<ChangeKind>& kind,
                                                 std::uint32_t limit) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  // One statement serves both cases: a null first parameter makes the test true for every row, and
  // a name narrows the listing to that kind.
  auto st = guard->conn().prepare(
      sql_join<"SELECT ", kChangeColumns,
               " FROM change_history\nWHERE (?1 IS NULL OR kind = ?1) ORDER BY at DESC, id LIMIT ?2">);
  if (!st) return fail_with(st, "failed to prepare the change history query");
  if (kind) st->bind(1, rec::enum_name(*kind));
  else st->bind_null(1);
  // Widened to 64 bits so that a large limit stays positive, since SQLite takes a negative LIMIT
  // as no limit. Zero gives an empty list.
  st->bind(2, static_cast<std::int64_t>(limit));
  return collect_change_entries(
      *st, {.first_step = "failed to read the change history", .rows = "failed to read a change"});
}

}  // namespace wendro::db
