/*
 * Puts an earlier state back, either a whole configuration version or one stored object.
 * restore_change_entry looks for the id among the config versions first and otherwise treats it as
 * a change row in the database. For a stored row, the `before` text is parsed into its record,
 * written by the function for its kind, and the restore is then recorded as a change of its own. A
 * config restore rewrites the file, replaces the live copy and asks the caller for a restart.
 * Refusals travel as a ChangeRestored reply with `ok` false and the reason as its message.
 */
#include "daemon/change_history/restore_change.hpp"

#include <algorithm>
#include <mutex>

#include "daemon/change_history/change_detail.hpp"
#include "daemon/change_history/change_entries.hpp"
#include "daemon/change_history/record_change.hpp"
#include "daemon/config/file/save.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "daemon/db/ssh/ssh_connections.hpp"
#include "daemon/db/ssh/ssh_record_forms.hpp"
#include "protocol/agent/workspace.hpp"
#include "protocol/project/project.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/ssh/ssh_connection.hpp"
#include "util/toml/read_error.hpp"

namespace wendro::daemon::change_history {

namespace {

// `restart_required` only informs the client; the restart itself is triggered by the separate flag
// in RestoreOutcome.
ServerMessage restored(const Uuid& id, bool ok, std::string message, bool restart_required = false) {
  return ServerMessage::make(server_message::ChangeRestored{id, ok, std::move(message), restart_required});
}

// What a kind's restore gives back: the restored object's name.
using Restored = Result<std::string>;

template <class T>
Result<T> read_record(std::string_view text) {
  return rec::read_text<T>(text);
}

}  // namespace

// Maps the protocol record kept in history to the database's row form. Ids become text, and the
// repository link and workspace become JSON text. Optional parts missing from the record leave the
// row's field at its default. The timestamps, `updated_at` included, are the recorded ones, unlike
// workspace and SSH restores, which stamp the current time.
Result<db::ProjectRow> project_row_from_record(std::string_view before) {
  auto project = read_record<Project>(before);
  if (!project) return std::unexpected(std::move(project.error()));
  db::ProjectRow row;
  row.id = project->id.to_string();
  row.name = project->name;
  row.description = project->description;
  row.working_dir = project->working_dir;
  row.created_at = project->created_at;
  row.last_active = project->last_active;
  if (project->node_id) row.node_id = project->node_id->to_string();
  row.run_as_users = project->run_as_users;
  row.updated_at = project->updated_at;
  row.default_shell = project->default_shell;
  if (project->repo_link) row.repo_link_json = rec::to_json(*project->repo_link);
  row.workspace_json = rec::to_json(project->workspace);
  return row;
}

namespace {

// The same row goes to the node's live project table and to the database; the name comes back only
// once the save has succeeded.
Restored restore_project(const ChangeHistoryServices& services, std::string_view before) {
  auto row = project_row_from_record(before);
  if (!row) return std::unexpected(std::move(row.error()));
  if (services.put_project) services.put_project(*row);
  if (services.db)
    if (auto saved = db::save_project(*services.db, *row); !saved) return std::unexpected(std::move(saved.error()));
  return row->name;
}

// A workspace comes back under its own name only while no other live workspace holds it.
Result<AgentWorkspaceRecord> prepare_workspace_restore(db::Database& db, std::string_view before) {
  auto record = read_record<AgentWorkspaceRecord>(before);
  if (!record) return std::unexpected(std::move(record.error()));
  auto stored = db::load_agent_workspaces(db);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // The id comparison lets a workspace be restored over its own stored row. If the record is
  // "build" with id A, a live "build" with id B refuses it, while a removed B, or A itself, does
  // not. Stored values that cannot be read as a workspace are passed over and do not block the
  // restore.
  for (const auto& value : *stored) {
    auto other = rec::read<AgentWorkspaceRecord>(value);
    if (other && !other->removed && other->name == record->name && other->id != record->id)
      return fail("A workspace named " + record->name + " already exists.");
  }
  // The record from history carries its old time; the restore counts as a new update.
  record->updated_at = Timestamp::now();
  return record;
}

// The name check runs before the upsert, so a refused restore leaves the stored workspaces
// untouched.
Restored restore_workspace(const ChangeHistoryServices& services, std::string_view before) {
  if (!services.db) return fail("agent storage is unavailable");
  auto record = prepare_workspace_restore(*services.db, before);
  if (!record) return std::unexpected(std::move(record.error()));
  if (auto r = db::upsert_agent_workspace(*services.db, rec::to_value(*record)); !r) return std::unexpected(std::move(r.error()));
  return record->name;
}

// Needs only the database, and hands back the whole record so that the caller can take the name
// from it; telling the SSH users is left to restore_ssh_connection.
Result<SshConnectionRecord> restore_ssh_connection_row(db::Database& db, std::string_view before) {
  auto record = read_record<SshConnectionRecord>(before);
  if (!record) return std::unexpected(std::move(record.error()));
  record->updated_at = Timestamp::now();
  if (auto r = db::upsert_replicated_ssh_connection(db, db::stored_ssh_connection(*record)); !r) return std::unexpected(std::move(r.error()));
  return record;
}

Restored restore_ssh_connection(const ChangeHistoryServices& services, std::string_view before) {
  if (!services.db) return fail("no database on this node");
  auto record = restore_ssh_connection_row(*services.db, before);
  if (!record) return std::unexpected(std::move(record.error()));
  // Called only after the row is written, so that users who reload on this signal find the
  // restored connection.
  if (services.ssh_changed) services.ssh_changed();
  return record->name;
}

// Makes an enum name readable in a message: a name like "some_kind" becomes "some kind".
std::string kind_words(ChangeKind kind) {
  std::string text(rec::enum_name(kind));
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// Checks run from the general to the specific: storage, lookup, presence of the row, whether it
// may be restored, and whether it holds a prior state. Each has its own message, and nothing is
// written until they have all passed.
ServerMessage restore_stored_change(const ChangeHistoryServices& services, const Uuid& id) {
  const std::string id_text = id.to_string();
  if (!services.db) return restored(id, false, "change history storage is unavailable");
  auto found = db::get_change(*services.db, id_text);
  if (!found) return restored(id, false, found.error().to_string());
  // Two layers: the outer result is a failed lookup, the inner optional a lookup that found no
  // row.
  if (!*found) return restored(id, false, "change " + id_text + " not found on this node");
  const db::ChangeEntryRow& entry = **found;
  if (!entry.restorable)
    return restored(id, false,
                    "a " + std::string(rec::enum_name(entry.kind)) + " " + std::string(rec::enum_name(entry.action)) +
                        " entry cannot be restored");
  if (!entry.before) return restored(id, false, "the entry holds no prior state");

  // This starting failure is what the Config and Node cases report, since they leave the switch
  // without setting a name.
  Restored name = fail("not restorable");
  switch (entry.kind) {
    case ChangeKind::Project: name = restore_project(services, *entry.before); break;
    case ChangeKind::AgentWorkspace: name = restore_workspace(services, *entry.before); break;
    case ChangeKind::SshConnection: name = restore_ssh_connection(services, *entry.before); break;
    // Both are put back through services this build does not run: a task through the task
    // scheduler, which recomputes its next run, and a team through the team edit.
    case ChangeKind::Task: name = fail("tasks cannot be restored on this node: it runs no task scheduler"); break;
    case ChangeKind::Team: name = fail("teams cannot be restored on this node: it runs no team service"); break;
    case ChangeKind::Config:
    case ChangeKind::Node: break;
  }
  if (!name) return restored(id, false, name.error().to_string());

  // Recorded only after a successful restore. It carries no before or after text, so this new row
  // cannot itself be restored: the prior-state check above needs a `before`.
  record_change_texts(services.db.get(),
                      {.kind = entry.kind,
                       .action = ChangeAction::Restored,
                       .target_id = entry.target_id,
                       .target_name = *name,
                       .actor = "restore",
                       .summary = "restored the state before " + std::string(rec::enum_name(entry.action)) + " " + id_text},
                      std::nullopt, std::nullopt);
  return restored(id, true, "Restored " + kind_words(entry.kind) + " " + *name);
}

// Each failure returns before the save or from it, so the live copy is replaced only once the file
// has been written. An early return also releases the writer lock through its guard.
RestoreOutcome restore_config(const ChangeHistoryServices& services, const Uuid& id) {
  auto failed = [&](std::string message) { return RestoreOutcome{restored(id, false, std::move(message))}; };
  if (services.config_path.empty()) return failed("the daemon has no configuration file");
  const std::string id_text = id.to_string();
  auto version = history::find_config_version(services.config_path, id_text);
  // A lookup hit counts only if its id is exactly the requested one.
  if (!version || version->meta.id != id_text) return failed("config version " + id_text + " not found");
  auto version_text = history::read_config_version(*version);
  if (!version_text) return failed(version_text.error().to_string());

  // One writer at a time from the read of the current file until the live copy is replaced.
  std::unique_lock<std::mutex> writer;
  // Without a live copy there is no mutex to take, and the guard stays empty; hence the ownership
  // check before the unlock.
  if (services.config) writer = std::unique_lock(services.config->writer_mutex());
  auto current = read_current_config_text(services);
  if (!current) return failed(current.error().to_string());
  // A key that cannot be loaded does not stop the restore: a null key is passed on, and the
  // secrets left unresolved are named in the final message.
  auto key = load_history_key(services);
  // The daemon and cluster tokens stay as they are: clients and peers hold them.
  auto text = history::restore_config_version(*version_text, *current, key ? &*key : nullptr, false);
  if (!text) return failed(text.error().to_string());
  // The merged text is parsed before anything is saved, so a version that no longer loads is
  // refused while the current file is still in place.
  auto config = config::read_daemon_config_text(text->text);
  if (!config) return failed("the restored config does not load: " + config.error().to_error().to_string());
  history::ChangeOrigin origin{.actor = "restore",
                               .reason = "restored version " + version->name,
                               .action = history::VersionAction::restored};
  if (auto saved = config::save_config_with_origin(services.config_path, *config, origin); !saved)
    return failed(saved.error().to_string());
  if (services.config) services.config->replace(std::make_shared<const config::DaemonConfig>(std::move(*config)));
  if (writer.owns_lock()) writer.unlock();

  std::string message = "Restored config version " + version->name + "; the node restarts to apply it";
  if (!text->unresolved.empty()) {
    message += ". These secrets could not be decrypted and kept their current value: ";
    // Joins the names with commas: two entries "a" and "b" give "a, b", as only index 0 gets no
    // separator.
    for (std::size_t i = 0; i < text->unresolved.size(); ++i) message += (i ? ", " : "") + text->unresolved[i];
  }
  // The first true tells the client that a restart is coming; the second makes
  // handle_change_history_request schedule it.
  return {restored(id, true, std::move(message), true), true};
}

}  // namespace

// Config versions and database rows share one id space in requests, so the versions are searched
// first. An id found in neither ends as the "not found on this node" reply of
// restore_stored_change, provided the database is there to be asked.
RestoreOutcome restore_change_entry(const ChangeHistoryServices& services, const Uuid& id) {
  const std::string id_text = id.to_string();
  for (const auto& version : list_config_versions_for_history(services))
    if (version.meta.id == id_text) return restore_config(services, id);
  return {restore_stored_change(services, id)};
}

}  // namespace wendro::daemon::change_history
