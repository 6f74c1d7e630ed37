// Generated: the schema the steps make (see fresh_schema.hpp). Do not edit by hand; when the
// steps change, the schema test prints the new text.
#include "daemon/db/schema/fresh_schema.hpp"

namespace wendro::db {

std::string_view fresh_schema_script() {
  return R"sql(CREATE TABLE sessions ( id TEXT PRIMARY KEY, name TEXT, mode TEXT NOT NULL, working_dir TEXT NOT NULL, model TEXT, extra_args TEXT, created_at TEXT NOT NULL, last_active TEXT NOT NULL, adopted_pid INTEGER, project_id TEXT, kind TEXT, team_id TEXT, is_team_leader INTEGER NOT NULL DEFAULT 0, project_root TEXT, tags TEXT NOT NULL DEFAULT '[]', hidden INTEGER NOT NULL DEFAULT 0, provider TEXT NOT NULL DEFAULT 'claude', resume_id TEXT, owner TEXT, layout_slot TEXT);
CREATE TABLE session_output ( id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE, line TEXT NOT NULL, recorded_at TEXT NOT NULL);
CREATE INDEX idx_session_output_sid ON session_output(session_id);
CREATE TABLE projects ( id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, working_dir TEXT NOT NULL, created_at TEXT NOT NULL, last_active TEXT, node_id TEXT, run_as_users TEXT NOT NULL DEFAULT '{}', updated_at TEXT, default_shell TEXT, repo_link TEXT, workspace TEXT);
CREATE TABLE teams ( id TEXT PRIMARY KEY, name TEXT NOT NULL, leader_session_id TEXT NOT NULL, worker_session_ids TEXT NOT NULL DEFAULT '[]', status TEXT NOT NULL DEFAULT 'active', created_at TEXT NOT NULL, last_active TEXT NOT NULL, project_id TEXT, worker_results TEXT NOT NULL DEFAULT '{}', final_result TEXT, leader_agent TEXT NOT NULL DEFAULT '{"kind":"claude"}', worker_agents TEXT NOT NULL DEFAULT '{}', headless INTEGER NOT NULL DEFAULT 0, root_dir TEXT, updated_at TEXT, permission_mode TEXT NOT NULL DEFAULT 'bypass', worker_roles TEXT NOT NULL DEFAULT '{}', leader_instructions TEXT, worker_instructions TEXT, worker_meta TEXT NOT NULL DEFAULT '{}', queued_assignments TEXT NOT NULL DEFAULT '[]', origin TEXT);
CREATE UNIQUE INDEX idx_projects_unique_name_dir ON projects(name, working_dir);
CREATE TABLE tasks ( id TEXT PRIMARY KEY, project_id TEXT REFERENCES projects(id) ON DELETE SET NULL, name TEXT, executor TEXT NOT NULL, working_dir TEXT NOT NULL, schedule TEXT NOT NULL, status TEXT NOT NULL, created_at TEXT NOT NULL, last_run_at TEXT, next_run_at TEXT, session_id TEXT, last_exit_code INTEGER, env TEXT, timeout_seconds INTEGER, max_retries INTEGER NOT NULL DEFAULT 0, retry_delay_seconds INTEGER NOT NULL DEFAULT 0, notify_on_success INTEGER NOT NULL DEFAULT 0, notify_on_failure INTEGER NOT NULL DEFAULT 0, pause TEXT, run_as_user TEXT, failover_nodes TEXT NOT NULL DEFAULT '[]', owner_epoch INTEGER NOT NULL DEFAULT 0);
CREATE TABLE worktrees ( path TEXT PRIMARY KEY, project_id TEXT NOT NULL, branch TEXT NOT NULL, base_sha TEXT NOT NULL, created_at TEXT NOT NULL, team_id TEXT);
CREATE INDEX idx_worktrees_project ON worktrees(project_id);
CREATE TABLE team_outbox ( team_id TEXT NOT NULL, session_id TEXT NOT NULL, seq INTEGER NOT NULL, from_session_id TEXT NOT NULL, payload TEXT NOT NULL, delivered_at TEXT NOT NULL, PRIMARY KEY (team_id, session_id, seq));
CREATE INDEX idx_team_outbox_session ON team_outbox(team_id, session_id, seq);
CREATE TABLE task_runs ( id TEXT PRIMARY KEY, task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE, session_id TEXT, attempt INTEGER NOT NULL DEFAULT 1, status TEXT NOT NULL, started_at TEXT NOT NULL, finished_at TEXT, exit_code INTEGER, output TEXT, agent_id TEXT);
CREATE INDEX idx_task_runs_task ON task_runs(task_id, started_at DESC);
CREATE TABLE ssh_connections ( id TEXT PRIMARY KEY, name TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL DEFAULT 22, username TEXT NOT NULL, remote_dir TEXT, auth_method TEXT NOT NULL, key_path TEXT, password_enc TEXT, passphrase_enc TEXT, extra_args TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL, updated_at TEXT NOT NULL, key_enc TEXT, credential_id TEXT);
CREATE TABLE ssh_credentials ( id TEXT PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT NULL, secret_enc TEXT NOT NULL, passphrase_enc TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE notifications ( id TEXT PRIMARY KEY, created_at_ms INTEGER NOT NULL, kind TEXT NOT NULL, session_id TEXT, node_id TEXT, title TEXT NOT NULL, body TEXT NOT NULL, project_id TEXT, level TEXT, resolved_at_ms INTEGER);
CREATE INDEX idx_notifications_created_at ON notifications(created_at_ms);
CREATE TABLE agent_docs ( id TEXT PRIMARY KEY, scope_kind TEXT NOT NULL, project_id TEXT, content TEXT NOT NULL, pointer_to TEXT NOT NULL, targets TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, shared TEXT NOT NULL DEFAULT '');
CREATE TABLE team_messages ( message_id TEXT PRIMARY KEY, team_id TEXT NOT NULL, from_session_id TEXT NOT NULL, to_session_id TEXT, payload TEXT NOT NULL, sent_at TEXT NOT NULL);
CREATE INDEX idx_team_messages_team ON team_messages(team_id, sent_at);
CREATE TABLE "agents" ( id TEXT PRIMARY KEY, title TEXT NOT NULL, provider TEXT NOT NULL, model TEXT, workspace_dir TEXT NOT NULL, session_id TEXT, conversation_id TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, metadata_updated_at TEXT, conversation_updated_at TEXT, workspace_updated_at TEXT, workspace_kind TEXT NOT NULL DEFAULT 'dedicated', permission_mode TEXT, mcp_servers TEXT, attachments TEXT, attachments_updated_at TEXT, project_id TEXT, effort TEXT, pinned_node_id TEXT, run_as_user TEXT, runtime_node_id TEXT, runtime_updated_at TEXT, owner TEXT, report_tags TEXT NOT NULL DEFAULT '[]', factory TEXT, read_at TEXT, workspace_renamed_from TEXT, team TEXT, accept_agent_messages INTEGER NOT NULL DEFAULT 1, report_auto_deliver INTEGER NOT NULL DEFAULT 0, factory_project_id TEXT, layout_slot TEXT);
CREATE TABLE "agent_transcript" ( id INTEGER PRIMARY KEY AUTOINCREMENT, agent_id TEXT NOT NULL REFERENCES "agents"(id) ON DELETE CASCADE, line TEXT NOT NULL, recorded_at TEXT NOT NULL, entry_id TEXT);
CREATE TABLE "deleted_agents" (agent_id TEXT PRIMARY KEY, removed_at TEXT NOT NULL);
CREATE TABLE task_moves ( operation_id TEXT PRIMARY KEY, task_id TEXT NOT NULL, role TEXT NOT NULL, phase TEXT NOT NULL, bundle_json TEXT NOT NULL, last_error TEXT, updated_at TEXT NOT NULL);
CREATE INDEX idx_task_moves_task ON task_moves(task_id, updated_at DESC);
CREATE TABLE reports ( id TEXT PRIMARY KEY, project_id TEXT, task_id TEXT, task_name TEXT, run_id TEXT, session_id TEXT, source TEXT NOT NULL, level TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL, attachments TEXT NOT NULL DEFAULT '[]', created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL, read INTEGER NOT NULL DEFAULT 0, pinned INTEGER NOT NULL DEFAULT 0, tags TEXT NOT NULL DEFAULT '[]', archived INTEGER NOT NULL DEFAULT 0, agent_id TEXT, agent TEXT, account TEXT);
CREATE INDEX idx_reports_created ON reports(created_at_ms DESC);
CREATE INDEX idx_reports_task ON reports(task_id, created_at_ms DESC);
CREATE INDEX idx_reports_project ON reports(project_id, created_at_ms DESC);
CREATE TABLE agent_assets ( id TEXT PRIMARY KEY, scope_kind TEXT NOT NULL, project_id TEXT, kind TEXT NOT NULL, name TEXT NOT NULL, record TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE agent_vars (id TEXT PRIMARY KEY, record TEXT NOT NULL);
CREATE TABLE agent_applied ( scope TEXT NOT NULL, user TEXT NOT NULL, abs_path TEXT NOT NULL, hash TEXT NOT NULL, applied_at TEXT NOT NULL, PRIMARY KEY (scope, user, abs_path));
CREATE TABLE knowledge (id TEXT PRIMARY KEY, record TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE knowledge_files (path TEXT PRIMARY KEY, entry_id TEXT NOT NULL, hash TEXT NOT NULL);
CREATE TABLE plugins (id TEXT PRIMARY KEY, record TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE time_projects (id TEXT PRIMARY KEY, record TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE time_entries ( id TEXT PRIMARY KEY, record TEXT NOT NULL, start_at TEXT NOT NULL, end_at TEXT, removed INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL);
CREATE INDEX idx_time_entries_start ON time_entries(start_at);
CREATE TABLE time_syncs ( key TEXT PRIMARY KEY, entry_id TEXT NOT NULL, target TEXT NOT NULL, record TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX idx_time_syncs_target ON time_syncs(target);
CREATE INDEX idx_time_syncs_entry ON time_syncs(entry_id);
CREATE TABLE time_connectors (target TEXT PRIMARY KEY, record TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE time_sync_log ( id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, target TEXT NOT NULL, level TEXT NOT NULL, entry_id TEXT, message TEXT NOT NULL);
CREATE INDEX idx_time_sync_log_target ON time_sync_log(target, id);
CREATE TABLE company_state (account_id TEXT PRIMARY KEY, state TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE "agent_workspaces" (id TEXT PRIMARY KEY, record TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE read_marks (key TEXT PRIMARY KEY, fingerprint TEXT, updated_at TEXT NOT NULL);
CREATE TABLE factory_projects (id TEXT PRIMARY KEY, record TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE factory_cards (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, record TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX idx_factory_cards_project ON factory_cards(project_id);
CREATE TABLE "factory_items" (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, card_id TEXT NOT NULL, account_id TEXT, record TEXT NOT NULL, internal TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX idx_factory_items_project ON factory_items(project_id, created_at);
CREATE INDEX idx_factory_items_account ON factory_items(account_id);
CREATE INDEX idx_factory_items_card ON factory_items(card_id);
CREATE TABLE "factory_holdouts" (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, record TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX idx_factory_holdouts_project ON factory_holdouts(project_id);
CREATE TABLE factory_boards (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, record TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX idx_factory_boards_project ON factory_boards(project_id);
CREATE TABLE pty_holders ( session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE, endpoint TEXT NOT NULL, holder_pid INTEGER NOT NULL, holder_started INTEGER, secret TEXT NOT NULL, unit TEXT, run_as_user TEXT, command TEXT, source_offset INTEGER NOT NULL DEFAULT 0);
CREATE TABLE "agent_workspace_entries" ( agent_id TEXT NOT NULL REFERENCES "agents"(id) ON DELETE CASCADE, path TEXT NOT NULL, is_dir INTEGER NOT NULL, size INTEGER NOT NULL, hash TEXT NOT NULL, executable INTEGER NOT NULL, PRIMARY KEY (agent_id, path));
CREATE TABLE "agent_workspace_pending" ( agent_id TEXT NOT NULL REFERENCES "agents"(id) ON DELETE CASCADE, path TEXT NOT NULL, size INTEGER NOT NULL, hash TEXT NOT NULL, executable INTEGER NOT NULL, local_hash TEXT, PRIMARY KEY (agent_id, path));
CREATE TABLE "agent_messages" ( id TEXT PRIMARY KEY, to_agent_id TEXT NOT NULL REFERENCES "agents"(id) ON DELETE CASCADE, from_agent_id TEXT NOT NULL, from_title TEXT NOT NULL, hops INTEGER NOT NULL, text TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE "agent_idle_watches" ( id TEXT PRIMARY KEY, agent_id TEXT NOT NULL REFERENCES "agents"(id) ON DELETE CASCADE, watcher_agent_id TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE local_teams (id TEXT PRIMARY KEY, record TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE scheduled_sends (id TEXT PRIMARY KEY, target TEXT NOT NULL, record TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE INDEX idx_scheduled_sends_target ON scheduled_sends(target);
CREATE TABLE report_deliveries ( report_id TEXT NOT NULL, agent_id TEXT NOT NULL REFERENCES "agents"(id) ON DELETE CASCADE, report_node_id TEXT, state TEXT NOT NULL, title TEXT NOT NULL, text TEXT NOT NULL, due_at INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, PRIMARY KEY (report_id, agent_id));
CREATE INDEX report_deliveries_due ON report_deliveries(state, due_at);
CREATE TABLE change_history ( id TEXT PRIMARY KEY, at INTEGER NOT NULL, kind TEXT NOT NULL, action TEXT NOT NULL, target_id TEXT NOT NULL, target_name TEXT NOT NULL, actor TEXT NOT NULL, summary TEXT NOT NULL, "before" TEXT, "after" TEXT);
CREATE INDEX change_history_at ON change_history(at);
CREATE TABLE usage_ingest_files ( path TEXT PRIMARY KEY, "offset" INTEGER NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL, identity TEXT NOT NULL, last_id TEXT, context TEXT);
CREATE TABLE task_replicas ( task_id TEXT PRIMARY KEY, task TEXT NOT NULL, runs TEXT NOT NULL DEFAULT '[]', deleted INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL);
CREATE TABLE usage_terminal_conversations ( conversation_id TEXT PRIMARY KEY, session_id TEXT NOT NULL, label TEXT, updated_at INTEGER NOT NULL);
CREATE TABLE "usage_buckets" ( bucket INTEGER NOT NULL, provider TEXT NOT NULL, model TEXT NOT NULL, account TEXT NOT NULL, agent_account TEXT NOT NULL, cwd TEXT NOT NULL, session_key TEXT NOT NULL, input_tokens INTEGER NOT NULL, cache_read_tokens INTEGER NOT NULL, cache_write_tokens INTEGER NOT NULL, output_tokens INTEGER NOT NULL, turns INTEGER NOT NULL, cost_micros INTEGER, cost_basis TEXT NOT NULL, cache_write_1h_tokens INTEGER NOT NULL DEFAULT 0, max_prompt_tokens INTEGER NOT NULL DEFAULT 0, heavy_requests INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (bucket, provider, model, account, agent_account, cwd, session_key));
CREATE TABLE factory_card_entries (id TEXT PRIMARY KEY, card_id TEXT NOT NULL, record TEXT NOT NULL, at TEXT NOT NULL);
CREATE INDEX idx_factory_card_entries_card ON factory_card_entries(card_id, at);
CREATE TABLE usage_limits ( provider TEXT NOT NULL, agent_account TEXT NOT NULL, "window" TEXT NOT NULL, used_percent REAL NOT NULL, resets_at INTEGER, seen_at INTEGER NOT NULL, PRIMARY KEY (provider, agent_account, "window"));
CREATE TABLE company_messages (id TEXT PRIMARY KEY, company_id TEXT NOT NULL, record TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE INDEX idx_company_messages_company ON company_messages(company_id, created_at);
CREATE TABLE company_memory (id TEXT PRIMARY KEY, company_id TEXT NOT NULL, employee_id TEXT NOT NULL, record TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX idx_company_memory_employee ON company_memory(company_id, employee_id, created_at);
CREATE TABLE factory_defaults (id TEXT PRIMARY KEY, record TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX idx_agent_transcript_agent ON "agent_transcript"(agent_id, id);
CREATE INDEX idx_agents_updated ON "agents"(updated_at DESC);
CREATE UNIQUE INDEX idx_agent_transcript_entry ON "agent_transcript"(entry_id);
CREATE INDEX idx_agent_transcript_order ON "agent_transcript"(agent_id, recorded_at, entry_id);
CREATE INDEX agent_messages_to ON "agent_messages"(to_agent_id, created_at);
CREATE INDEX agent_idle_watches_agent ON "agent_idle_watches"(agent_id);
CREATE INDEX report_deliveries_agent ON report_deliveries(agent_id, state);
CREATE TABLE factory_shares (id TEXT PRIMARY KEY, record TEXT NOT NULL);
CREATE TABLE watch_tokens ( id TEXT PRIMARY KEY, label TEXT NOT NULL, scopes TEXT NOT NULL, created_at INTEGER NOT NULL, expires_at INTEGER, last_used_at INTEGER, revoked_at INTEGER);
)sql";
}

}  // namespace wendro::db
