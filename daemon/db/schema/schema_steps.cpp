// The SQL-only schema steps and the step table. Steps that move data in code live in
// data_migrations.cpp.

#include "daemon/db/engine/migrations.hpp"
#include "daemon/db/schema/fresh_schema.hpp"

#include <array>

namespace wendro::db {

namespace {

// Makes one function per step: N is pasted into its name, so it has to be a plain number, and
// MESSAGE becomes the context of an error from exec. SQL is a run of adjacent string literals that
// the compiler joins into one text, which is why each statement carries its own semicolon and why
// a comma is harmless inside the quotes but would split the macro's arguments outside them. The
// step table further down refers to the functions by name, so a number that is misspelt here shows
// up as a compile error there.
#define WENDRO_SQL_STEP(N, MESSAGE, SQL) \
  Result<void> run_migration_v##N(Connection& c) { return with_context(c.exec(SQL), MESSAGE); }

// Holds the place of versions 15, 16, 18 and 21, which change nothing. The table is read by
// position, so these slots have to stay: taking out the one for 15 would move run_migration_v17
// from index 16 to index 15, and it would then run and be reported as version 16. A store at
// version 14 passes through slots 15 and 16 unchanged and meets its next real change in step 17.
Result<void> empty_step(Connection&) { return {}; }

// IF NOT EXISTS lets this step pass over tables that are already there, leaving their columns as
// they are. Later steps build on the exact columns made here: step 2 adds sessions.project_id, for
// instance, and step 11 drops tasks and makes it anew with an executor in place of prompt, model
// and extra_args. A store that is past a step does not run it again, so a schema change belongs in
// a new step at the end and not in the text of an old one. SQLite acts on the REFERENCES clauses
// only while foreign keys are enabled on the connection.
WENDRO_SQL_STEP(1, "failed to run migration v1",
  "CREATE TABLE IF NOT EXISTS sessions ("
  " id TEXT PRIMARY KEY, name TEXT, mode TEXT NOT NULL, working_dir TEXT NOT NULL, model TEXT,"
  " extra_args TEXT, created_at TEXT NOT NULL, last_active TEXT NOT NULL, adopted_pid INTEGER);"
  "CREATE TABLE IF NOT EXISTS session_output ("
  " id INTEGER PRIMARY KEY AUTOINCREMENT,"
  " session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,"
  " line TEXT NOT NULL, recorded_at TEXT NOT NULL);"
  "CREATE INDEX IF NOT EXISTS idx_session_output_sid ON session_output(session_id);"
  "CREATE TABLE IF NOT EXISTS projects ("
  " id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, working_dir TEXT NOT NULL,"
  " created_at TEXT NOT NULL, last_active TEXT);"
  "CREATE TABLE IF NOT EXISTS tasks ("
  " id TEXT PRIMARY KEY, project_id TEXT REFERENCES projects(id) ON DELETE SET NULL, name TEXT,"
  " prompt TEXT NOT NULL, working_dir TEXT NOT NULL, model TEXT, extra_args TEXT, schedule TEXT NOT NULL,"
  " status TEXT NOT NULL, created_at TEXT NOT NULL, last_run_at TEXT, next_run_at TEXT, session_id TEXT,"
  " last_exit_code INTEGER);"
  "CREATE TABLE IF NOT EXISTS teams ("
  " id TEXT PRIMARY KEY, name TEXT NOT NULL, leader_session_id TEXT NOT NULL,"
  " worker_session_ids TEXT NOT NULL DEFAULT '[]', status TEXT NOT NULL DEFAULT 'active',"
  " created_at TEXT NOT NULL, last_active TEXT NOT NULL, project_id TEXT);")

WENDRO_SQL_STEP(2, "failed to run migration v2", "ALTER TABLE sessions ADD COLUMN project_id TEXT;")

WENDRO_SQL_STEP(3, "failed to run migration v3",
  "ALTER TABLE teams ADD COLUMN worker_results TEXT NOT NULL DEFAULT '{}';"
  "ALTER TABLE teams ADD COLUMN final_result TEXT;")

WENDRO_SQL_STEP(4, "failed to run migration v4", "ALTER TABLE projects ADD COLUMN node_id TEXT;")

WENDRO_SQL_STEP(5, "failed to run migration v5",
  "ALTER TABLE sessions ADD COLUMN kind TEXT;"
  "ALTER TABLE sessions ADD COLUMN team_id TEXT;"
  "ALTER TABLE sessions ADD COLUMN is_team_leader INTEGER NOT NULL DEFAULT 0;"
  "ALTER TABLE sessions ADD COLUMN project_root TEXT;")

WENDRO_SQL_STEP(6, "failed to run migration v6", "ALTER TABLE sessions ADD COLUMN tags TEXT NOT NULL DEFAULT '[]';")

// Keeps, among projects of one name and folder, the one active (or created) last.
#define WENDRO_PROJECT_DEDUP(MAP)                                                                  \
  "CREATE TEMP TABLE " MAP " AS"                                                                   \
  " SELECT id AS dup_id, kept_id FROM ("                                                           \
  "  SELECT id, FIRST_VALUE(id) OVER (PARTITION BY name, working_dir"                              \
  "   ORDER BY COALESCE(last_active, created_at) DESC) AS kept_id FROM projects)"                  \
  " WHERE id <> kept_id;"                                                                          \
  "UPDATE sessions SET project_id = (SELECT kept_id FROM " MAP " WHERE dup_id = sessions.project_id)" \
  " WHERE project_id IN (SELECT dup_id FROM " MAP ");"                                             \
  "DELETE FROM projects WHERE id IN (SELECT dup_id FROM " MAP ");"                                 \
  "DROP TABLE " MAP ";"                                                                            \
  "CREATE UNIQUE INDEX IF NOT EXISTS idx_projects_unique_name_dir ON projects(name, working_dir);"

WENDRO_SQL_STEP(7, "failed to run migration v7", WENDRO_PROJECT_DEDUP("_project_dedup_map"))

WENDRO_SQL_STEP(8, "failed to run migration v8",
  "DROP INDEX IF EXISTS idx_projects_unique_name_dir_node;" WENDRO_PROJECT_DEDUP("_project_dedup_map_v8"))

WENDRO_SQL_STEP(9, "failed to run migration v9",
  "ALTER TABLE projects ADD COLUMN run_as_users TEXT NOT NULL DEFAULT '{}';")

WENDRO_SQL_STEP(11, "failed to run migration v11",
  "DROP TABLE IF EXISTS tasks;"
  "CREATE TABLE tasks ("
  " id TEXT PRIMARY KEY, project_id TEXT REFERENCES projects(id) ON DELETE SET NULL, name TEXT,"
  " executor TEXT NOT NULL, working_dir TEXT NOT NULL, schedule TEXT NOT NULL, status TEXT NOT NULL,"
  " created_at TEXT NOT NULL, last_run_at TEXT, next_run_at TEXT, session_id TEXT, last_exit_code INTEGER);")

WENDRO_SQL_STEP(12, "failed to run migration v12",
  "ALTER TABLE teams ADD COLUMN leader_agent TEXT NOT NULL DEFAULT '{\"kind\":\"claude\"}';"
  "ALTER TABLE teams ADD COLUMN worker_agents TEXT NOT NULL DEFAULT '{}';")

WENDRO_SQL_STEP(13, "failed to run migration v13",
  "CREATE TABLE IF NOT EXISTS worktrees ("
  " path TEXT PRIMARY KEY, project_id TEXT NOT NULL, branch TEXT NOT NULL, base_sha TEXT NOT NULL,"
  " created_at TEXT NOT NULL, team_id TEXT);"
  "CREATE INDEX IF NOT EXISTS idx_worktrees_project ON worktrees(project_id);")

WENDRO_SQL_STEP(14, "failed to run migration v14",
  "CREATE TABLE IF NOT EXISTS team_outbox ("
  " team_id TEXT NOT NULL, session_id TEXT NOT NULL, seq INTEGER NOT NULL, from_session_id TEXT NOT NULL,"
  " payload TEXT NOT NULL, delivered_at TEXT NOT NULL, PRIMARY KEY (team_id, session_id, seq));"
  "CREATE INDEX IF NOT EXISTS idx_team_outbox_session ON team_outbox(team_id, session_id, seq);")

WENDRO_SQL_STEP(17, "failed to run migration v17",
  "ALTER TABLE teams ADD COLUMN headless INTEGER NOT NULL DEFAULT 0;"
  "ALTER TABLE teams ADD COLUMN root_dir TEXT;")

WENDRO_SQL_STEP(19, "failed to run migration v19",
  "ALTER TABLE sessions ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0;"
  "ALTER TABLE sessions ADD COLUMN provider TEXT NOT NULL DEFAULT 'claude';")

WENDRO_SQL_STEP(20, "failed to run migration v20",
  "CREATE TABLE IF NOT EXISTS notes_agent_chat ("
  " vault_dir TEXT PRIMARY KEY, data TEXT NOT NULL, updated_at INTEGER NOT NULL);")

WENDRO_SQL_STEP(22, "failed to run migration v22",
  "ALTER TABLE projects ADD COLUMN updated_at TEXT;"
  "ALTER TABLE teams ADD COLUMN updated_at TEXT;"
  "UPDATE projects SET updated_at = created_at WHERE updated_at IS NULL;"
  "UPDATE teams SET updated_at = created_at WHERE updated_at IS NULL;")

WENDRO_SQL_STEP(23, "failed to run migration v23",
  "ALTER TABLE tasks ADD COLUMN env TEXT;"
  "ALTER TABLE tasks ADD COLUMN timeout_seconds INTEGER;"
  "ALTER TABLE tasks ADD COLUMN max_retries INTEGER NOT NULL DEFAULT 0;"
  "ALTER TABLE tasks ADD COLUMN retry_delay_seconds INTEGER NOT NULL DEFAULT 0;"
  "CREATE TABLE IF NOT EXISTS task_runs ("
  " id TEXT PRIMARY KEY, task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE, session_id TEXT,"
  " attempt INTEGER NOT NULL DEFAULT 1, status TEXT NOT NULL, started_at TEXT NOT NULL, finished_at TEXT,"
  " exit_code INTEGER, output TEXT);"
  "CREATE INDEX IF NOT EXISTS idx_task_runs_task ON task_runs(task_id, started_at DESC);")

WENDRO_SQL_STEP(24, "failed to run migration v24",
  "CREATE TABLE IF NOT EXISTS ssh_connections ("
  " id TEXT PRIMARY KEY, name TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL DEFAULT 22,"
  " username TEXT NOT NULL, remote_dir TEXT, auth_method TEXT NOT NULL, key_path TEXT, password_enc TEXT,"
  " passphrase_enc TEXT, extra_args TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL,"
  " updated_at TEXT NOT NULL);")

WENDRO_SQL_STEP(25, "failed to run migration v25", "ALTER TABLE ssh_connections ADD COLUMN key_enc TEXT;")

WENDRO_SQL_STEP(26, "failed to run migration v26",
  "ALTER TABLE tasks ADD COLUMN notify_on_success INTEGER NOT NULL DEFAULT 0;"
  "ALTER TABLE tasks ADD COLUMN notify_on_failure INTEGER NOT NULL DEFAULT 0;")

WENDRO_SQL_STEP(27, "failed to run migration v27",
  "CREATE TABLE IF NOT EXISTS ssh_credentials ("
  " id TEXT PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT NULL, secret_enc TEXT NOT NULL,"
  " passphrase_enc TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
  "ALTER TABLE ssh_connections ADD COLUMN credential_id TEXT;")

WENDRO_SQL_STEP(28, "failed to run migration v28",
  "CREATE TABLE IF NOT EXISTS notifications ("
  " id TEXT PRIMARY KEY, created_at_ms INTEGER NOT NULL, kind TEXT NOT NULL, session_id TEXT, node_id TEXT,"
  " title TEXT NOT NULL, body TEXT NOT NULL);"
  "CREATE INDEX IF NOT EXISTS idx_notifications_created_at ON notifications(created_at_ms);")

WENDRO_SQL_STEP(29, "failed to run migration v29",
  "ALTER TABLE teams ADD COLUMN permission_mode TEXT NOT NULL DEFAULT 'bypass';")

WENDRO_SQL_STEP(30, "failed to run migration v30",
  "CREATE TABLE IF NOT EXISTS agent_docs ("
  " id TEXT PRIMARY KEY, scope_kind TEXT NOT NULL, project_id TEXT, content TEXT NOT NULL,"
  " pointer_to TEXT NOT NULL, targets TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);")

WENDRO_SQL_STEP(31, "failed to run migration v31",
  "CREATE TABLE IF NOT EXISTS agent_assets ("
  " id TEXT PRIMARY KEY, scope_kind TEXT NOT NULL, project_id TEXT, kind TEXT NOT NULL, rel_path TEXT NOT NULL,"
  " content TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);")

WENDRO_SQL_STEP(32, "failed to run migration v32",
  "ALTER TABLE teams ADD COLUMN worker_roles TEXT NOT NULL DEFAULT '{}';"
  "ALTER TABLE teams ADD COLUMN leader_instructions TEXT;"
  "ALTER TABLE teams ADD COLUMN worker_instructions TEXT;")

WENDRO_SQL_STEP(33, "failed to run migration v33",
  "CREATE TABLE IF NOT EXISTS team_messages ("
  " message_id TEXT PRIMARY KEY, team_id TEXT NOT NULL, from_session_id TEXT NOT NULL, to_session_id TEXT,"
  " payload TEXT NOT NULL, sent_at TEXT NOT NULL);"
  "CREATE INDEX IF NOT EXISTS idx_team_messages_team ON team_messages(team_id, sent_at);")

WENDRO_SQL_STEP(34, "failed to run migration v34",
  "ALTER TABLE teams ADD COLUMN worker_meta TEXT NOT NULL DEFAULT '{}';"
  "ALTER TABLE teams ADD COLUMN queued_assignments TEXT NOT NULL DEFAULT '[]';")

WENDRO_SQL_STEP(35, "failed to run migration v35", "ALTER TABLE projects ADD COLUMN default_shell TEXT;")

WENDRO_SQL_STEP(37, "failed to run migration v37", "ALTER TABLE sessions ADD COLUMN resume_id TEXT;")

WENDRO_SQL_STEP(38, "failed to run migration v38",
  "CREATE TABLE IF NOT EXISTS chats ("
  " id TEXT PRIMARY KEY, title TEXT NOT NULL, provider TEXT NOT NULL, model TEXT, workspace_dir TEXT NOT NULL,"
  " session_id TEXT, conversation_id TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
  "CREATE TABLE IF NOT EXISTS chat_transcript ("
  " id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE,"
  " line TEXT NOT NULL, recorded_at TEXT NOT NULL);"
  "CREATE INDEX IF NOT EXISTS idx_chat_transcript_chat ON chat_transcript(chat_id, id);"
  "CREATE INDEX IF NOT EXISTS idx_chats_updated ON chats(updated_at DESC);")

WENDRO_SQL_STEP(40, "failed to add chat workspace kinds",
  "ALTER TABLE chats ADD COLUMN workspace_kind TEXT NOT NULL DEFAULT 'dedicated';"
  "DROP TABLE IF EXISTS notes_agent_chat;")

WENDRO_SQL_STEP(41, "failed to add per-chat agent settings",
  "ALTER TABLE chats ADD COLUMN permission_mode TEXT;"
  "ALTER TABLE chats ADD COLUMN mcp_servers TEXT;")

WENDRO_SQL_STEP(42, "failed to add chat context attachments",
  "ALTER TABLE chats ADD COLUMN attachments TEXT;"
  "ALTER TABLE chats ADD COLUMN attachments_updated_at TEXT;")

WENDRO_SQL_STEP(43, "failed to add chat project association", "ALTER TABLE chats ADD COLUMN project_id TEXT;")

WENDRO_SQL_STEP(44, "failed to add durable task move journal",
  "CREATE TABLE IF NOT EXISTS task_moves ("
  " operation_id TEXT PRIMARY KEY, task_id TEXT NOT NULL, role TEXT NOT NULL, phase TEXT NOT NULL,"
  " bundle_json TEXT NOT NULL, last_error TEXT, updated_at TEXT NOT NULL);"
  "CREATE INDEX IF NOT EXISTS idx_task_moves_task ON task_moves(task_id, updated_at DESC);")

WENDRO_SQL_STEP(45, "failed to add chat reasoning effort", "ALTER TABLE chats ADD COLUMN effort TEXT;")

WENDRO_SQL_STEP(46, "failed to add chat workspace node pin", "ALTER TABLE chats ADD COLUMN pinned_node_id TEXT;")

WENDRO_SQL_STEP(47, "failed to add agent reports",
  "CREATE TABLE IF NOT EXISTS reports ("
  " id TEXT PRIMARY KEY, project_id TEXT, task_id TEXT, task_name TEXT, run_id TEXT, session_id TEXT,"
  " source TEXT NOT NULL, level TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL,"
  " attachments TEXT NOT NULL DEFAULT '[]', created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL,"
  " read INTEGER NOT NULL DEFAULT 0, pinned INTEGER NOT NULL DEFAULT 0);"
  "CREATE INDEX IF NOT EXISTS idx_reports_created ON reports(created_at_ms DESC);"
  "CREATE INDEX IF NOT EXISTS idx_reports_task ON reports(task_id, created_at_ms DESC);")

WENDRO_SQL_STEP(48, "failed to add report tags, archive flag and notification metadata",
  "ALTER TABLE reports ADD COLUMN tags TEXT NOT NULL DEFAULT '[]';"
  "ALTER TABLE reports ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;"
  "CREATE INDEX IF NOT EXISTS idx_reports_project ON reports(project_id, created_at_ms DESC);"
  "ALTER TABLE notifications ADD COLUMN project_id TEXT;"
  "ALTER TABLE notifications ADD COLUMN level TEXT;")

WENDRO_SQL_STEP(50, "failed to run migration v50",
  "CREATE TABLE IF NOT EXISTS knowledge (id TEXT PRIMARY KEY, record TEXT NOT NULL, updated_at TEXT NOT NULL);"
  "CREATE TABLE IF NOT EXISTS knowledge_files (path TEXT PRIMARY KEY, entry_id TEXT NOT NULL, hash TEXT NOT NULL);")

WENDRO_SQL_STEP(51, "failed to add chat run-as user", "ALTER TABLE chats ADD COLUMN run_as_user TEXT;")

WENDRO_SQL_STEP(52, "failed to add chat runtime node",
  "ALTER TABLE chats ADD COLUMN runtime_node_id TEXT;"
  "ALTER TABLE chats ADD COLUMN runtime_updated_at TEXT;")

WENDRO_SQL_STEP(53, "failed to add session and chat owner",
  "ALTER TABLE sessions ADD COLUMN owner TEXT;"
  "ALTER TABLE chats ADD COLUMN owner TEXT;")

WENDRO_SQL_STEP(54, "failed to create plugins table",
  "CREATE TABLE IF NOT EXISTS plugins (id TEXT PRIMARY KEY, record TEXT NOT NULL, updated_at TEXT NOT NULL);")

WENDRO_SQL_STEP(55, "failed to run migration v55", "ALTER TABLE tasks ADD COLUMN pause TEXT;")

WENDRO_SQL_STEP(56, "failed to add report chat threads",
  "ALTER TABLE reports ADD COLUMN chat_id TEXT;"
  "ALTER TABLE chats ADD COLUMN report_tags TEXT NOT NULL DEFAULT '[]';")

WENDRO_SQL_STEP(58, "failed to turn design chats into design mode",
  "ALTER TABLE chats ADD COLUMN design INTEGER NOT NULL DEFAULT 0;"
  "UPDATE chats SET workspace_kind = 'dedicated', design = 1 WHERE workspace_kind = 'design';")

WENDRO_SQL_STEP(59, "failed to create factory_items table",
  "CREATE TABLE IF NOT EXISTS factory_items ("
  " id TEXT PRIMARY KEY, account_id TEXT NOT NULL, record TEXT NOT NULL, internal TEXT NOT NULL,"
  " created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
  "CREATE INDEX IF NOT EXISTS idx_factory_items_account ON factory_items(account_id, created_at);")

Result<void> run_migration_v60(Connection& c) {
  // Removes three kinds of notification and leaves the other rows and the table itself alone. The
  // table comes from step 28, so this has to run after it. The step is written out by hand with a
  // prepared statement, but it has the same signature as the macro's functions and fits the table
  // like them. A store with none of these rows passes too, as a DELETE that matches nothing is no
  // error.
  auto st = c.prepare(
      "DELETE FROM notifications WHERE kind IN ('company_inbox', 'company_reply', 'company_dispatcher')");
  // When prepare fails there is no statement to run, so its error is moved into a Result<void>,
  // the type this step returns. Both ways of failing carry the same message, so the text from
  // SQLite inside it is what tells a failed prepare from a failed run.
  if (!st) return with_context(Result<void>(std::unexpected(st.error())), "failed to drop Company notifications");
  return with_context(st->run(), "failed to drop Company notifications");
}

// Links each chat to the item whose record names it. An item with id i7 and a record holding
// account_id a1 and chat_id c3 gives chat c3 the value {"account_id":"a1","item_id":"i7"}. A chat
// that no item names gets NULL from the subquery and so stays unlinked. If several items name one
// chat, LIMIT 1 takes a single one, and with no ORDER BY nothing fixes which. A record that is not
// valid JSON makes json_extract raise an error, which fails the step. The table read here is made
// by step 59, so the order of the two matters.
WENDRO_SQL_STEP(61, "failed to link factory chats to their items",
  "ALTER TABLE chats ADD COLUMN factory TEXT;"
  "UPDATE chats SET factory = (SELECT json_object('account_id', json_extract(record, '$.account_id'),"
  " 'item_id', id) FROM factory_items WHERE json_extract(record, '$.chat_id') = chats.id LIMIT 1)"
  " WHERE factory IS NULL;")

WENDRO_SQL_STEP(62, "failed to create factory_holdouts table",
  "CREATE TABLE IF NOT EXISTS factory_holdouts ("
  " id TEXT PRIMARY KEY, account_id TEXT NOT NULL, repo TEXT NOT NULL, record TEXT NOT NULL,"
  " updated_at TEXT NOT NULL);"
  "CREATE INDEX IF NOT EXISTS idx_factory_holdouts_repo ON factory_holdouts(account_id, repo);")

WENDRO_SQL_STEP(63, "failed to create time tracking tables",
  "CREATE TABLE IF NOT EXISTS time_projects (id TEXT PRIMARY KEY, record TEXT NOT NULL, updated_at TEXT NOT NULL);"
  "CREATE TABLE IF NOT EXISTS time_entries ("
  " id TEXT PRIMARY KEY, record TEXT NOT NULL, start_at TEXT NOT NULL, end_at TEXT,"
  " removed INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL);"
  "CREATE INDEX IF NOT EXISTS idx_time_entries_start ON time_entries(start_at);")

WENDRO_SQL_STEP(64, "failed to create time connector tables",
  "CREATE TABLE IF NOT EXISTS time_syncs ("
  " key TEXT PRIMARY KEY, entry_id TEXT NOT NULL, target TEXT NOT NULL, record TEXT NOT NULL,"
  " updated_at TEXT NOT NULL);"
  "CREATE INDEX IF NOT EXISTS idx_time_syncs_target ON time_syncs(target);"
  "CREATE INDEX IF NOT EXISTS idx_time_syncs_entry ON time_syncs(entry_id);"
  "CREATE TABLE IF NOT EXISTS time_connectors (target TEXT PRIMARY KEY, record TEXT NOT NULL,"
  " updated_at TEXT NOT NULL);"
  "CREATE TABLE IF NOT EXISTS time_sync_log ("
  " id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, target TEXT NOT NULL, level TEXT NOT NULL,"
  " entry_id TEXT, message TEXT NOT NULL);"
  "CREATE INDEX IF NOT EXISTS idx_time_sync_log_target ON time_sync_log(target, id);")

WENDRO_SQL_STEP(65, "failed to add chat read mark",
  "ALTER TABLE chats ADD COLUMN read_at TEXT;"
  "UPDATE chats SET read_at = updated_at;")

WENDRO_SQL_STEP(66, "failed to add chat workspace rename origin",
  "ALTER TABLE chats ADD COLUMN workspace_renamed_from TEXT;")

WENDRO_SQL_STEP(67, "failed to create company_state table",
  "CREATE TABLE IF NOT EXISTS company_state (account_id TEXT PRIMARY KEY, state TEXT NOT NULL,"
  " updated_at TEXT NOT NULL);")

WENDRO_SQL_STEP(68, "failed to create chat_workspaces table",
  "CREATE TABLE IF NOT EXISTS chat_workspaces (id TEXT PRIMARY KEY, record TEXT NOT NULL,"
  " updated_at TEXT NOT NULL);")

WENDRO_SQL_STEP(69, "failed to create read_marks table",
  "CREATE TABLE IF NOT EXISTS read_marks (key TEXT PRIMARY KEY, fingerprint TEXT, updated_at TEXT NOT NULL);")

WENDRO_SQL_STEP(72, "failed to add projects.repo_link", "ALTER TABLE projects ADD COLUMN repo_link TEXT;")

WENDRO_SQL_STEP(73, "failed to add tasks.run_as_user", "ALTER TABLE tasks ADD COLUMN run_as_user TEXT;")

WENDRO_SQL_STEP(77, "failed to create pty_holders",
  "CREATE TABLE IF NOT EXISTS pty_holders ("
  " session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE, endpoint TEXT NOT NULL,"
  " holder_pid INTEGER NOT NULL, holder_started INTEGER, secret TEXT NOT NULL, unit TEXT, run_as_user TEXT,"
  " command TEXT, source_offset INTEGER NOT NULL DEFAULT 0);")

WENDRO_SQL_STEP(79, "failed to add projects.workspace", "ALTER TABLE projects ADD COLUMN workspace TEXT;")

WENDRO_SQL_STEP(80, "failed to add chat teams and chat messages",
  "ALTER TABLE chats ADD COLUMN team TEXT;"
  "ALTER TABLE chats ADD COLUMN accept_chat_messages INTEGER NOT NULL DEFAULT 1;"
  "CREATE TABLE IF NOT EXISTS chat_messages ("
  " id TEXT PRIMARY KEY, to_chat_id TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE,"
  " from_chat_id TEXT NOT NULL, from_title TEXT NOT NULL, hops INTEGER NOT NULL, text TEXT NOT NULL,"
  " created_at TEXT NOT NULL);"
  "CREATE INDEX IF NOT EXISTS chat_messages_to ON chat_messages(to_chat_id, created_at);"
  "CREATE TABLE IF NOT EXISTS chat_idle_watches ("
  " id TEXT PRIMARY KEY, chat_id TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE,"
  " watcher_chat_id TEXT NOT NULL, created_at TEXT NOT NULL);"
  "CREATE INDEX IF NOT EXISTS chat_idle_watches_chat ON chat_idle_watches(chat_id);")

WENDRO_SQL_STEP(81, "failed to add chats.view", "ALTER TABLE chats ADD COLUMN view TEXT;")

WENDRO_SQL_STEP(82, "failed to create the local_teams table",
  "CREATE TABLE IF NOT EXISTS local_teams (id TEXT PRIMARY KEY, record TEXT NOT NULL, updated_at TEXT NOT NULL);")

WENDRO_SQL_STEP(83, "failed to create the scheduled_sends table",
  "CREATE TABLE IF NOT EXISTS scheduled_sends (id TEXT PRIMARY KEY, target TEXT NOT NULL, record TEXT NOT NULL,"
  " created_at TEXT NOT NULL);"
  "CREATE INDEX IF NOT EXISTS idx_scheduled_sends_target ON scheduled_sends(target);")

WENDRO_SQL_STEP(84, "failed to create the work_activity table",
  "CREATE TABLE IF NOT EXISTS work_activity (minute INTEGER NOT NULL, cwd TEXT NOT NULL, account TEXT NOT NULL,"
  " PRIMARY KEY (minute, cwd, account));")

WENDRO_SQL_STEP(85, "failed to add report deliveries",
  "ALTER TABLE chats ADD COLUMN report_auto_deliver INTEGER NOT NULL DEFAULT 0;"
  "CREATE TABLE IF NOT EXISTS report_deliveries ("
  " report_id TEXT NOT NULL, chat_id TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE,"
  " report_node_id TEXT, state TEXT NOT NULL, title TEXT NOT NULL, text TEXT NOT NULL, due_at INTEGER NOT NULL,"
  " attempts INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, PRIMARY KEY (report_id, chat_id));"
  "CREATE INDEX IF NOT EXISTS report_deliveries_due ON report_deliveries(state, due_at);"
  "CREATE INDEX IF NOT EXISTS report_deliveries_chat ON report_deliveries(chat_id, state);")

WENDRO_SQL_STEP(86, "failed to create the change_history table",
  "CREATE TABLE IF NOT EXISTS change_history ("
  " id TEXT PRIMARY KEY, at INTEGER NOT NULL, kind TEXT NOT NULL, action TEXT NOT NULL, target_id TEXT NOT NULL,"
  " target_name TEXT NOT NULL, actor TEXT NOT NULL, summary TEXT NOT NULL, \"before\" TEXT, \"after\" TEXT);"
  "CREATE INDEX IF NOT EXISTS change_history_at ON change_history(at);")

WENDRO_SQL_STEP(87, "failed to add chats.factory_project_id", "ALTER TABLE chats ADD COLUMN factory_project_id TEXT;")

WENDRO_SQL_STEP(88, "failed to create the usage tables",
  "CREATE TABLE IF NOT EXISTS usage_hourly ("
  " hour INTEGER NOT NULL, provider TEXT NOT NULL, model TEXT NOT NULL, account TEXT NOT NULL, cwd TEXT NOT NULL,"
  " session_key TEXT NOT NULL, input_tokens INTEGER NOT NULL, cache_read_tokens INTEGER NOT NULL,"
  " cache_write_tokens INTEGER NOT NULL, output_tokens INTEGER NOT NULL, turns INTEGER NOT NULL,"
  " cost_micros INTEGER, cost_basis TEXT NOT NULL,"
  " PRIMARY KEY (hour, provider, model, account, cwd, session_key));"
  "CREATE TABLE IF NOT EXISTS usage_ingest_files ("
  " path TEXT PRIMARY KEY, \"offset\" INTEGER NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL,"
  " identity TEXT NOT NULL, last_id TEXT, context TEXT);")

WENDRO_SQL_STEP(89, "failed to add task_runs.chat_id", "ALTER TABLE task_runs ADD COLUMN chat_id TEXT;")

WENDRO_SQL_STEP(90, "failed to run migration v90",
  "ALTER TABLE tasks ADD COLUMN failover_nodes TEXT NOT NULL DEFAULT '[]';"
  "ALTER TABLE tasks ADD COLUMN owner_epoch INTEGER NOT NULL DEFAULT 0;"
  "CREATE TABLE IF NOT EXISTS task_replicas ("
  " task_id TEXT PRIMARY KEY, task TEXT NOT NULL, runs TEXT NOT NULL DEFAULT '[]',"
  " deleted INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL);")

WENDRO_SQL_STEP(91, "failed to create usage_terminal_conversations",
  "CREATE TABLE IF NOT EXISTS usage_terminal_conversations ("
  " conversation_id TEXT PRIMARY KEY, session_id TEXT NOT NULL, label TEXT, updated_at INTEGER NOT NULL);")

WENDRO_SQL_STEP(92, "failed to add usage_hourly.agent_account",
  "CREATE TABLE usage_hourly_v92 ("
  " hour INTEGER NOT NULL, provider TEXT NOT NULL, model TEXT NOT NULL, account TEXT NOT NULL,"
  " agent_account TEXT NOT NULL, cwd TEXT NOT NULL, session_key TEXT NOT NULL, input_tokens INTEGER NOT NULL,"
  " cache_read_tokens INTEGER NOT NULL, cache_write_tokens INTEGER NOT NULL, output_tokens INTEGER NOT NULL,"
  " turns INTEGER NOT NULL, cost_micros INTEGER, cost_basis TEXT NOT NULL,"
  " PRIMARY KEY (hour, provider, model, account, agent_account, cwd, session_key));"
  "INSERT INTO usage_hourly_v92 (hour, provider, model, account, agent_account, cwd, session_key, input_tokens,"
  " cache_read_tokens, cache_write_tokens, output_tokens, turns, cost_micros, cost_basis)"
  " SELECT hour, provider, model, account, '', cwd, session_key, input_tokens, cache_read_tokens,"
  " cache_write_tokens, output_tokens, turns, cost_micros, cost_basis FROM usage_hourly;"
  "DROP TABLE usage_hourly;"
  "ALTER TABLE usage_hourly_v92 RENAME TO usage_hourly;")

WENDRO_SQL_STEP(93, "failed to create the factory_card_entries table",
  "CREATE TABLE IF NOT EXISTS factory_card_entries (id TEXT PRIMARY KEY, card_id TEXT NOT NULL,"
  " record TEXT NOT NULL, at TEXT NOT NULL);"
  "CREATE INDEX IF NOT EXISTS idx_factory_card_entries_card ON factory_card_entries(card_id, at);")

WENDRO_SQL_STEP(94, "failed to run migration v94",
  "ALTER TABLE usage_hourly ADD COLUMN cache_write_1h_tokens INTEGER NOT NULL DEFAULT 0;"
  "ALTER TABLE usage_hourly ADD COLUMN max_prompt_tokens INTEGER NOT NULL DEFAULT 0;"
  "ALTER TABLE usage_hourly ADD COLUMN heavy_requests INTEGER NOT NULL DEFAULT 0;"
  "CREATE TABLE IF NOT EXISTS usage_limits ("
  " provider TEXT NOT NULL, agent_account TEXT NOT NULL, \"window\" TEXT NOT NULL, used_percent REAL NOT NULL,"
  " resets_at INTEGER, seen_at INTEGER NOT NULL, PRIMARY KEY (provider, agent_account, \"window\"));")

WENDRO_SQL_STEP(95, "failed to run migration v95",
  "ALTER TABLE sessions ADD COLUMN layout_slot TEXT;"
  "ALTER TABLE chats ADD COLUMN layout_slot TEXT;")

WENDRO_SQL_STEP(97, "failed to create the factory_defaults table",
  "CREATE TABLE IF NOT EXISTS factory_defaults (id TEXT PRIMARY KEY, record TEXT NOT NULL,"
  " updated_at TEXT NOT NULL);")

WENDRO_SQL_STEP(98, "failed to run migration v98",
  "ALTER TABLE usage_hourly RENAME TO usage_buckets;"
  "ALTER TABLE usage_buckets RENAME COLUMN hour TO bucket;")

WENDRO_SQL_STEP(100, "failed to run migration v100",
  "CREATE TABLE factory_shares (id TEXT PRIMARY KEY, record TEXT NOT NULL);")

WENDRO_SQL_STEP(101, "failed to run migration v101", "DROP TABLE IF EXISTS work_activity;")

WENDRO_SQL_STEP(102, "failed to run migration v102",
  "CREATE TABLE watch_tokens ("
  " id TEXT PRIMARY KEY, label TEXT NOT NULL, scopes TEXT NOT NULL, created_at INTEGER NOT NULL,"
  " expires_at INTEGER, last_used_at INTEGER, revoked_at INTEGER);")

// The OS account whose work posted a report; older rows keep none (the daemon's own).
WENDRO_SQL_STEP(103, "failed to add reports.account", "ALTER TABLE reports ADD COLUMN account TEXT;")

#undef WENDRO_SQL_STEP
#undef WENDRO_PROJECT_DEDUP

constexpr std::array<MigrationStep, SCHEMA_VERSION> kSteps = {
    run_migration_v1,  run_migration_v2,  run_migration_v3,  run_migration_v4,  run_migration_v5,
    run_migration_v6,  run_migration_v7,  run_migration_v8,  run_migration_v9,  run_migration_v10,
    run_migration_v11, run_migration_v12, run_migration_v13, run_migration_v14, empty_step,
    empty_step,        run_migration_v17, empty_step,        run_migration_v19, run_migration_v20,
    empty_step,        run_migration_v22, run_migration_v23, run_migration_v24, run_migration_v25,
    run_migration_v26, run_migration_v27, run_migration_v28, run_migration_v29, run_migration_v30,
    run_migration_v31, run_migration_v32, run_migration_v33, run_migration_v34, run_migration_v35,
    run_migration_v36, run_migration_v37, run_migration_v38, run_migration_v39, run_migration_v40,
    run_migration_v41, run_migration_v42, run_migration_v43, run_migration_v44, run_migration_v45,
    run_migration_v46, run_migration_v47, run_migration_v48, run_migration_v49, run_migration_v50,
    run_migration_v51, run_migration_v52, run_migration_v53, run_migration_v54, run_migration_v55,
    run_migration_v56, run_migration_v57, run_migration_v58, run_migration_v59, run_migration_v60,
    run_migration_v61, run_migration_v62, run_migration_v63, run_migration_v64, run_migration_v65,
    run_migration_v66, run_migration_v67, run_migration_v68, run_migration_v69, run_migration_v70,
    run_migration_v71, run_migration_v72, run_migration_v73, run_migration_v74, run_migration_v75,
    run_migration_v76, run_migration_v77, run_migration_v78, run_migration_v79, run_migration_v80,
    run_migration_v81, run_migration_v82, run_migration_v83, run_migration_v84, run_migration_v85,
    run_migration_v86, run_migration_v87, run_migration_v88, run_migration_v89, run_migration_v90,
    run_migration_v91, run_migration_v92, run_migration_v93, run_migration_v94, run_migration_v95,
    run_migration_v96, run_migration_v97, run_migration_v98, run_migration_v99, run_migration_v100,
    run_migration_v101, run_migration_v102, run_migration_v103,
};

}  // namespace

// Position is meaning in this table: the entry at index i takes a store from version i to version
// i + 1. Its size is SCHEMA_VERSION, so a new step needs both a new last entry and a higher
// constant; an entry too many does not compile. The span points at an array with static storage
// and stays valid for the whole run of the program. Each call returns the same address and size,
// and run_migrations relies on that to recognise the build's own steps.
std::span<const MigrationStep> schema_steps() { return kSteps; }

namespace {

// Stores the SCHEMA_VERSION of the build, whichever span of steps the caller ran. It opens no
// transaction of its own and counts on the one run_migrations has begun. The metadata table has to
// exist by then: schema_script leaves it out, so the fresh script does not create it either.
Result<void> record_schema_version(Connection& c) {
  // OR REPLACE lets one statement serve both a new store, which has no such row, and an upgrade,
  // which has an older one. It replaces rather than adds as long as key is unique in metadata.
  auto st = c.prepare("INSERT OR REPLACE INTO metadata (key, value) VALUES ('schema_version', ?1)");
  // Both arms have to be a Result<void>, hence the explicit wrapping of the prepare error. The
  // condition also keeps st from being dereferenced when there is no statement. The number is
  // bound as decimal text, 103 as "103", which is the form that read_schema_version fetches and
  // parse_schema_version takes apart.
  Result<void> set = st ? st->bind(1, std::to_string(SCHEMA_VERSION)).run() : Result<void>(std::unexpected(st.error()));
  return with_context(set, "failed to set schema version");
}

}  // namespace

// Brings a store from version start to the end of steps, inside one transaction that also covers
// the version number. As versions count from 1 and indexes from 0, start is both the number of
// steps already done and the index of the first one to run: with start 101 and 103 steps, indexes
// 101 and 102 run, which are versions 102 and 103. With start equal to the number of steps none
// runs, and only the version is written again. The caller gets start from the stored version, or
// passes 0 for a new store.
Result<void> run_migrations(Connection& c, std::uint32_t start, std::span<const MigrationStep> steps) {
  Transaction tx(c);
  // This has to come before the first schema change. SQLite treats CREATE, ALTER and DROP as part
  // of a transaction like any other write, and that is what lets a failed upgrade be undone as a
  // whole. Without an open transaction each statement would commit by itself, and a failure
  // halfway would leave a mixture of two versions.
  if (auto r = tx.begin(); !r) return with_context(r, "failed to begin schema migration");
  // A fresh store with the build's own steps is made from the script of their result.
  if (start == 0 && steps.data() == schema_steps().data() && steps.size() == schema_steps().size() &&
      kFreshSchemaVersion == SCHEMA_VERSION) {
    // Taken only if the store is empty, the span is the very table of this build, and the script
    // stands for the same version. If a step 104 were added and the script left at 103, the
    // versions would differ and a new store would be built by replaying the steps: slower, but
    // with the right result. A caller with a span of its own gets the loop even from 0. The steps
    // that move or fill rows can be left out here because a new store has no rows for them to work
    // on.
    if (auto r = c.exec_assembled(std::string(fresh_schema_script())); !r)
      return with_context(r, "failed to create the fresh schema");
  } else {
    // The steps run strictly in order, since each one expects the schema its predecessors left.
    // Step 92 rebuilds usage_hourly with agent_account in the primary key, step 94 adds columns to
    // that table, and step 98 renames it to usage_buckets. Were 98 to run before 94, the ALTER in
    // 94 would name a table that is gone.
    for (std::size_t i = start; i < steps.size(); ++i) {
      if (auto r = steps[i](c); !r) {
        // Undoes the steps that passed earlier in this call as well as the one that failed. With
        // start 100 and a failure in step 102, the work_activity table dropped by step 101 comes
        // back, and the store is at version 100 again. The next attempt can then begin from the
        // same start.
        tx.rollback();
        // The loop counts from 0 and versions from 1, so index 59 is reported as v60. The error
        // already carries the step's own message, and this puts the version around it.
        return with_context(r, "schema migration v{} failed", i + 1);
      }
    }
  }
  // Written after the last step and before the commit, so schema and number change together. If
  // the number were saved in a transaction of its own, a crash between the two would leave a new
  // schema under an old version. The next start would then repeat steps, and a plain ALTER TABLE
  // ADD COLUMN fails when the column is already there.
  if (auto r = record_schema_version(c); !r) return r;
  // Nothing done above lasts until this succeeds, so its error has to reach the caller like that
  // of a step. A result without an error means that the new schema and its version are both
  // stored.
  return with_context(tx.commit(), "failed to commit schema migration");
}

// Has three outcomes: an error, success with an empty optional, and success with the stored text.
// The text is handed back unparsed, so a caller can tell a version that was never written from one
// that parse_schema_version rejects. If the metadata table itself is absent, prepare fails and the
// outcome is an error, not the empty optional.
Result<std::optional<std::string>> read_schema_version(Connection& c) {
  auto st = c.prepare("SELECT value FROM metadata WHERE key = 'schema_version'");
  if (!st) return std::unexpected(st.error());
  // The step result answers two questions in turn. The Result says whether the query ran at all,
  // and the bool inside it whether there is a row. They have to be checked in that order, because
  // reading the bool of a failed result is not allowed.
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // No row means that no version was ever recorded, which counts as success. It stays distinct
  // from a stored "0", which would come back as text.
  if (!*row) return std::optional<std::string>();
  // The column can be read only while the statement stands on a row, so this has to follow the
  // check above. A failure to read the value is passed on as an error and is not taken for a
  // missing version.
  auto value = st->text(0);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

// Accepts one optional plus sign and then one to ten decimal digits with a value of at most
// 4294967295, the largest a std::uint32_t holds. Spaces, a minus sign and trailing characters are
// errors, so "103" and "+103" give 103 while " 103", "-1" and "103a" fail. The checks run in the
// order empty, too long, bad character, too large, and the first that applies picks the message.
// Whether the number suits this build is not decided here.
Result<std::uint32_t> parse_schema_version(std::string_view text) {
  std::string_view digits = text;
  // Only one sign is taken off. A lone "+" becomes empty and fails the next check, and in "++1"
  // the second plus is met by the loop and refused as an invalid digit. The original text is left
  // whole for the error message.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Builds every error of this function in one form: the reason, with the full input around it as
  // context. It quotes text and not digits, so a sign that was taken off still appears in the
  // message.
  auto bad = [&](const char* why) {
    return std::unexpected(Error(why).context(fmt::format("invalid schema version \"{}\"", text)));
  };
  if (digits.empty()) return bad("cannot parse integer from empty string");
  // The limit 4294967295 has ten digits, so without leading zeros anything longer is too large.
  // The length is counted with leading zeros: "0000000103" has ten characters and reads as 103,
  // but one more zero in front makes it fail here. The check also bounds the loop to ten rounds.
  if (digits.size() > 10) return bad("number too large to fit in target type");
  std::uint64_t v = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return bad("invalid digit found in string");
    // Shifts the value one decimal place and adds the digit. For "103" v goes from 0 to 1, then
    // 10, then 103. Subtracting '0' gives the digit's value because the test above has let through
    // only characters from '0' to '9', which are consecutive.
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    // Tested after each digit, so v is at most 4294967295 when the next round multiplies it; ten
    // times that plus 9 is still far below the range of 64 bits, and the sum cannot wrap.
    // "4294967295" passes, while "4294967296" reaches 429496729 after nine digits, goes one over
    // the limit with the last and is refused. In a 32-bit v that last sum would wrap to 0 and look
    // valid.
    if (v > 0xFFFFFFFFull) return bad("number too large to fit in target type");
  }
  // The cast loses nothing, since the loop has already turned away each value above the 32-bit
  // limit.
  return static_cast<std::uint32_t>(v);
}

}  // namespace wendro::db
