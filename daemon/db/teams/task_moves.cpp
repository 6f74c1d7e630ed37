/*
 * Keeps a journal that follows each task move, by operation id, through its phases, and a table of
 * task replicas. save_task_move writes an entry; update_task_move_phase then changes its phase
 * unconditionally, while claim_task_move_phase does so only from an allowed phase, both through
 * set_phase. The two journal loads share read_entry, which turns a row back into typed values and
 * refuses a bundle without its operation or task id. The public calls take the writer lock
 * themselves, so the helpers that receive a Connection rely on it being held.
 */
#include "daemon/db/teams/task_moves.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"

namespace wendro::db {

namespace {

// Indexed by the numeric value of TaskMovePhase, so the order must follow the enum:
// "source_committed" is index 3, as SourceCommitted is. The table stores these texts, so renaming
// one makes saved rows fail to parse; 'complete' and 'aborted' are also written out in the SQL of
// load_active_task_move.
constexpr const char* kPhases[] = {"prepared", "staged", "aborting", "source_committed", "activated", "complete",
                                   "aborted"};

// A missing member, a null and a non-string all give none, so same_parameters treats a bundle
// without a project id and one with a null project id as equal.
std::optional<std::string> optional_text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = find_member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

std::string task_id_of(const json::Value& bundle) {
  const json::Value* task = find_member(bundle, "task");
  return task ? text_member(*task, "id") : std::string();
}

// Malformed JSON, a non-object and a missing id all end in the same error; callers add the context
// that tells which read it was.
Result<json::Value> decode_bundle(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_object() || text_member(*v, "operation_id").empty() || task_id_of(*v).empty())
    return fail("expected a task move bundle");
  return std::move(*v);
}

// Only these five values define the move. Other members of the bundle may differ on a repeated
// save without being noticed.
bool same_parameters(const json::Value& a, const json::Value& b) {
  return task_id_of(a) == task_id_of(b) && text_member(a, "source_node_id") == text_member(b, "source_node_id") &&
         text_member(a, "target_node_id") == text_member(b, "target_node_id") &&
         optional_text_of(a, "destination_project_id") == optional_text_of(b, "destination_project_id") &&
         text_member(a, "destination_working_dir") == text_member(b, "destination_working_dir");
}

Result<TaskMoveRole> parse_role(const std::string& text) {
  if (text == "source") return TaskMoveRole::Source;
  if (text == "target") return TaskMoveRole::Target;
  return fail("invalid task move role " + text);
}

// Reads at most one entry. No row is a success holding none, which callers must tell apart from an
// error. The SQL has to select role, phase, bundle_json and last_error in this order and take the
// key as ?1.
Result<std::optional<TaskMoveJournalEntry>> read_entry(Connection& c, Sql sql, std::string_view key,
                                                       const char* read_context, const char* bundle_context) {
  auto st = c.prepare(sql);
  if (!st) return fail_with(st, read_context);
  auto row = st->bind(1, key).step();
  if (!row) return fail_with(row, read_context);
  if (!*row) return std::optional<TaskMoveJournalEntry>();
  auto role = st->text(0), phase = st->text(1), bundle = st->text(2);
  // Read apart from the other three because a null is valid here and its optional type does not
  // fit the loop over the required texts.
  auto error = st->opt_text(3);
  for (auto* r : {&role, &phase, &bundle}) if (!*r) return fail_with(*r, read_context);
  if (!error) return fail_with(error, read_context);
  TaskMoveJournalEntry e;
  auto parsed_role = parse_role(*role);
  if (!parsed_role) return pass_error(parsed_role);
  e.role = *parsed_role;
  auto parsed_phase = parse_task_move_phase(*phase);
  if (!parsed_phase) return pass_error(parsed_phase);
  e.phase = *parsed_phase;
  auto decoded = decode_bundle(*bundle);
  if (!decoded) return fail_with(decoded, bundle_context);
  e.bundle = std::move(*decoded);
  e.last_error = std::move(*error);
  return std::optional<TaskMoveJournalEntry>(std::move(e));
}

// Returns the number of rows changed, 0 for an unknown operation id, and leaves it to the caller
// whether that is an error. last_error is written each time, so passing none clears an earlier
// message.
Result<std::int64_t> set_phase(Connection& c, std::string_view operation_id, TaskMovePhase phase,
                               const std::optional<std::string>& last_error) {
  auto st = c.prepare("UPDATE task_moves SET phase = ?2, last_error = ?3, updated_at = ?4 WHERE operation_id = ?1");
  if (!st) return pass_error(st);
  st->bind(1, operation_id).bind(2, task_move_phase_text(phase)).bind(3, last_error);
  st->bind(4, format_time_offset(utc_now()));
  if (auto r = st->run(); !r) return pass_error(r);
  return c.changes();
}

}  // namespace

Result<TaskMovePhase> parse_task_move_phase(std::string_view text) {
  // The 7 is the length of kPhases and has to grow with it, or a phase added at the end would be
  // stored but not parse back.
  for (int i = 0; i < 7; ++i)
    if (text == kPhases[i]) return static_cast<TaskMovePhase>(i);
  return fail("invalid task move phase " + std::string(text));
}

const char* task_move_phase_text(TaskMovePhase p) { return kPhases[static_cast<int>(p)]; }

// The check of the stored bundle and the write happen under one lock, so no other holder of the
// writer can change the entry between them. Repeating a save with the same parameters succeeds and
// just refreshes the phase, error and time.
Result<void> save_task_move(Database& db, const json::Value& bundle, TaskMoveRole role, TaskMovePhase phase,
                            const std::optional<std::string>& last_error) {
  std::string operation = text_member(bundle, "operation_id");
  if (operation.empty() || task_id_of(bundle).empty())
    return fail_with(Error("the bundle lacks its operation or task id"), "failed to serialize task move");
  std::string json = json::to_compact(bundle);
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  {
    auto st = c.prepare("SELECT bundle_json FROM task_moves WHERE operation_id = ?1");
    if (!st) return fail_with(st, "failed to load existing task move journal");
    auto row = st->bind(1, operation).step();
    if (!row) return fail_with(row, "failed to load existing task move journal");
    if (*row) {
      auto stored = st->text(0);
      if (!stored) return fail_with(stored, "failed to load existing task move journal");
      auto existing = decode_bundle(*stored);
      if (!existing) return fail_with(existing, "failed to decode existing task move journal");
      // A move of task A from node 1 to node 2, saved again under its operation id with node 3 as
      // the target, stops here; with all parameters equal it goes on to the upsert.
      if (!same_parameters(*existing, bundle))
        return fail("task move operation " + operation + " was already used with different parameters");
    }
  }
  // On conflict the role, task id and bundle stay as first written, even when the new bundle
  // differs in members that same_parameters does not compare.
  auto st = c.prepare(
      "INSERT INTO task_moves (operation_id, task_id, role, phase, bundle_json, last_error, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(operation_id) DO UPDATE SET phase = excluded.phase,"
      " last_error = excluded.last_error, updated_at = excluded.updated_at");
  if (!st) return fail_with(st, "failed to save task move journal");
  st->bind(1, operation).bind(2, task_id_of(bundle)).bind(3, role == TaskMoveRole::Source ? "source" : "target");
  st->bind(4, task_move_phase_text(phase)).bind(5, json).bind(6, last_error).bind(7, format_time_offset(utc_now()));
  if (auto r = st->run(); !r) return fail_with(r, "failed to save task move journal");
  return {};
}

Result<std::optional<TaskMoveJournalEntry>> load_task_move(Database& db, std::string_view operation_id) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  return read_entry(guard->conn(),
                    "SELECT role, phase, bundle_json, last_error FROM task_moves WHERE operation_id = ?1",
                    operation_id, "failed to load task move journal", "failed to decode task move bundle");
}

// A move that reached 'complete' or 'aborted' no longer shows here, though load_task_move still
// finds it by its operation id.
Result<std::optional<TaskMoveJournalEntry>> load_active_task_move(Database& db, std::string_view task_id) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  return read_entry(guard->conn(),
                    "SELECT role, phase, bundle_json, last_error FROM task_moves WHERE task_id = ?1"
                    " AND phase NOT IN ('complete', 'aborted') ORDER BY updated_at DESC LIMIT 1",
                    task_id, "failed to load active task move", "failed to decode active task move bundle");
}

// Looks at neither the current phase nor the role. Where two callers may compete for the same
// step, claim_task_move_phase makes the checked change.
Result<void> update_task_move_phase(Database& db, std::string_view operation_id, TaskMovePhase phase,
                                    const std::optional<std::string>& last_error) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto changed = set_phase(guard->conn(), operation_id, phase, last_error);
  if (!changed) return fail_with(changed, "failed to update task move phase");
  if (*changed == 0) return fail("task move operation " + std::string(operation_id) + " not found");
  return {};
}

// Reading and writing under one guard makes this a compare-and-set: of two callers that both claim
// Staged from Prepared, the second finds Staged and gets false. An unknown operation, another role
// or an unreadable row is an error, so false means only that the phase was not in the allowed
// list.
Result<bool> claim_task_move_phase(Database& db, std::string_view operation_id, TaskMoveRole expected,
                                   const std::vector<TaskMovePhase>& allowed, TaskMovePhase next,
                                   const std::optional<std::string>& last_error) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  auto st = c.prepare("SELECT role, phase FROM task_moves WHERE operation_id = ?1");
  if (!st) return fail_with(st, "failed to claim task move phase");
  auto row = st->bind(1, operation_id).step();
  if (!row) return fail_with(row, "failed to claim task move phase");
  if (!*row) return fail("task move operation " + std::string(operation_id) + " not found");
  auto role = st->text(0), phase = st->text(1);
  if (!role) return fail_with(role, "failed to claim task move phase");
  if (!phase) return fail_with(phase, "failed to claim task move phase");
  auto parsed_role = parse_role(*role);
  if (!parsed_role) return pass_error(parsed_role);
  if (*parsed_role != expected)
    return fail("task move operation " + std::string(operation_id) + " belongs to a different node role");
  auto current = parse_task_move_phase(*phase);
  if (!current) return pass_error(current);
  if (std::find(allowed.begin(), allowed.end(), *current) == allowed.end()) return false;
  // The row count is not checked, since the row was read just before under the same lock.
  if (auto r = set_phase(c, operation_id, next, last_error); !r)
    return fail_with(r, "failed to persist claimed task move phase");
  return true;
}

// The key column comes from the id inside the task JSON. A save replaces the whole row for that
// task, its runs and deleted flag included, so the caller must pass the full run list and not just
// new runs.
Result<void> save_task_replica(Database& db, const StoredTaskReplica& r) {
  std::string id = text_member(r.task, "id");
  if (id.empty()) return fail_with(Error("the task lacks its id"), "failed to serialize task replica");
  if (!r.runs.is_array()) return fail_with(Error("expected a sequence"), "failed to serialize task replica runs");
  std::string task = json::to_compact(r.task), runs = json::to_compact(r.runs);
  return run_locked(
      db.writer(),
      "INSERT OR REPLACE INTO task_replicas (task_id, task, runs, deleted, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)",
      "failed to save task replica", [&](Statement& s) {
        s.bind(1, id).bind(2, task).bind(3, runs).bind(4, r.deleted ? 1 : 0).bind(5, format_time_offset(r.updated_at));
      });
}

// Damage is handled by how much it spoils: a task that is not a JSON object drops its row with a
// warning, unreadable runs become an empty list, and a failed column read or a bad timestamp ends
// the whole load with an error.
Result<std::vector<StoredTaskReplica>> load_task_replicas(Database& db) {
  auto log = logger(kTasksTarget);
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare("SELECT task_id, task, runs, deleted, updated_at FROM task_replicas");
  if (!st) return fail_with(st, "failed to prepare task replica load");
  std::vector<StoredTaskReplica> out;
  // Separates a failure of the query itself, which shows at the first step, from one met later
  // between rows; it affects only the error text.
  bool first = true;
  for (;;) {
    auto more = st->step();
    if (!more) return fail_with(more, first ? "failed to query task replicas" : "failed to read task replica row");
    first = false;
    if (!*more) break;
    auto id = st->text(0), task = st->text(1), runs = st->text(2), updated = st->text(4);
    auto deleted = st->integer(3);
    for (auto* r : {&id, &task, &runs}) if (!*r) return fail_with(*r, "failed to read task replica row");
    if (!deleted) return fail_with(deleted, "failed to read task replica row");
    if (!updated) return fail_with(updated, "failed to read task replica row");
    StoredTaskReplica r;
    auto decoded_task = json::parse(*task);
    if (!decoded_task || !decoded_task->is_object()) {
      log.warn("skipping unreadable task replica", {daemon::kv("task_id", *id), daemon::kv("error", json_kind_fault(*task, json::Kind::object).value_or(""))});
      continue;
    }
    r.task = std::move(*decoded_task);
    auto decoded_runs = json::parse(*runs);
    if (decoded_runs && decoded_runs->is_array()) {
      r.runs = std::move(*decoded_runs);
    } else {
      log.warn("task replica runs unreadable, keeping the task without history", {daemon::kv("task_id", *id), daemon::kv("error", json_kind_fault(*runs, json::Kind::array).value_or(""))});
      r.runs = json::Value(json::Array{});
    }
    auto at = stored_time(*updated, "bad task replica timestamp for " + *id);
    if (!at) return pass_error(at);
    r.updated_at = *at;
    // Replicas marked deleted are returned like the others, so callers have to look at this flag.
    r.deleted = *deleted != 0;
    out.push_back(std::move(r));
  }
  return out;
}

Result<void> delete_task_replica(Database& db, std::string_view task_id) {
  return run_locked(db.writer(), "DELETE FROM task_replicas WHERE task_id = ?1", "failed to delete task replica",
                    [&](Statement& s) { s.bind(1, task_id); });
}

}  // namespace wendro::db
