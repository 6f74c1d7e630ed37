#include "daemon/db/agents/replicated_agents.hpp"

#include "daemon/db/agents/columns.hpp"
#include "daemon/db/agents/provider.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/workspace_files.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/sql.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::db {

namespace {

template <class T>
Result<std::optional<T>> optional_json(const std::optional<std::string>& text, std::string_view what) {
  if (!text || text->empty()) return std::optional<T>();
  auto read = rec::read_text<T>(*text);
  if (!read) return fail_with(read.error(), fmt::format("invalid agent {}", what));
  return std::optional<T>(std::move(*read));
}

Result<std::optional<Uuid>> optional_id(const std::optional<std::string>& text, std::string_view what) {
  if (!text) return std::optional<Uuid>();
  auto id = Uuid::parse(*text);
  if (!id) return failf("invalid agent {}", what);
  return std::optional<Uuid>(*id);
}

template <class T>
std::optional<std::string> json_column(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return rec::to_json(*value);
}

std::optional<std::string> id_column(const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

std::vector<AgentWorkspaceEntry> db_entries(const std::vector<wendro::AgentWorkspaceEntry>& in) {
  std::vector<AgentWorkspaceEntry> out;
  out.reserve(in.size());
  for (const auto& e : in) out.push_back({e.path, e.is_dir, e.size, e.hash, e.executable});
  return out;
}

#define WENDRO_TRY(var, expr) \
  auto var = (expr);          \
  if (!var) return std::unexpected(std::move(var.error()));

Result<AgentRecord> record_of(const AgentRow& row) {
  AgentRecord r;
  WENDRO_TRY(id, optional_id(row.id, "id"));
  r.id = **id;
  r.title = row.title;
  auto provider = agent_provider_from_name(row.provider);
  if (!provider) return failf("unknown agent provider '{}'", row.provider);
  r.provider = *provider;
  r.model = row.model;
  auto kind = rec::enum_from_name<AgentWorkspaceKind>(row.workspace_kind);
  if (!kind) return failf("unknown agent workspace kind '{}'", row.workspace_kind);
  r.workspace_kind = *kind;
  r.workspace_name = agent_workspace_name(r.workspace_kind, row.workspace_dir);
  r.workspace_renamed_from = row.workspace_renamed_from;
  WENDRO_TRY(created, parse_agent_timestamp(row.created_at, "created_at"));
  r.created_at = *created;
  WENDRO_TRY(meta, parse_agent_timestamp(row.metadata_updated_at, "metadata_updated_at"));
  r.metadata_updated_at = *meta;
  r.conversation_id = row.conversation_id;
  WENDRO_TRY(conv, parse_agent_timestamp(row.conversation_updated_at, "conversation_updated_at"));
  r.conversation_updated_at = *conv;
  WENDRO_TRY(ws, parse_agent_timestamp(row.workspace_updated_at, "workspace_updated_at"));
  r.workspace_updated_at = *ws;
  r.permission_mode = row.permission_mode;
  if (row.mcp_servers) {
    WENDRO_TRY(servers, read_string_list(*row.mcp_servers, "invalid agent mcp_servers"));
    r.mcp_servers = std::move(*servers);
  }
  WENDRO_TRY(project, optional_id(row.project_id, "project id"));
  r.project_id = *project;
  WENDRO_TRY(attachments, optional_json<std::vector<AgentAttachment>>(row.attachments, "attachments"));
  if (*attachments) r.attachments = std::move(**attachments);
  if (row.attachments_updated_at) {
    WENDRO_TRY(at, parse_agent_timestamp(*row.attachments_updated_at, "attachments_updated_at"));
    r.attachments_updated_at = *at;
  }
  r.effort = row.effort;
  WENDRO_TRY(pinned, optional_id(row.pinned_node_id, "pinned node id"));
  r.pinned_node_id = *pinned;
  r.run_as_user = row.run_as_user;
  WENDRO_TRY(runtime, optional_id(row.runtime_node_id, "runtime node id"));
  r.runtime_node_id = *runtime;
  if (row.runtime_updated_at) {
    WENDRO_TRY(at, parse_agent_timestamp(*row.runtime_updated_at, "runtime_updated_at"));
    r.runtime_updated_at = *at;
  }
  WENDRO_TRY(owner, optional_json<ClientIdentity>(row.owner, "owner"));
  r.owner = std::move(*owner);
  WENDRO_TRY(tags, read_string_list(row.report_tags, "invalid agent report tags"));
  r.report_tags = std::move(*tags);
  WENDRO_TRY(factory, optional_json<AgentFactoryLink>(row.factory, "factory link"));
  r.factory = std::move(*factory);
  if (row.read_at) {
    WENDRO_TRY(at, parse_agent_timestamp(*row.read_at, "read_at"));
    r.read_at = *at;
  }
  WENDRO_TRY(team, optional_json<AgentTeamLink>(row.team, "team link"));
  r.team = std::move(*team);
  r.accept_agent_messages = row.accept_agent_messages;
  r.report_auto_deliver = row.report_auto_deliver;
  WENDRO_TRY(factory_project, optional_id(row.factory_project_id, "factory project id"));
  r.factory_project_id = *factory_project;
  WENDRO_TRY(slot, optional_id(row.layout_slot, "layout slot"));
  r.layout_slot = *slot;
  return r;
}

// The update time of a row created from a copy: its newest metadata, conversation, workspace
// or attachments time (its creation and runtime times do not count; its lines raise it later).
Timestamp newest_section(const AgentRecord& r) {
  Timestamp t = r.metadata_updated_at;
  for (Timestamp s : {r.conversation_updated_at, r.workspace_updated_at, r.attachments_updated_at})
    if (s > t) t = s;
  return t;
}

Result<void> insert_row(Connection& c, const AgentRecord& r, std::string_view workspace_dir) {
  auto st = c.prepare(
      "INSERT INTO agents (id, title, provider, model, workspace_kind, workspace_dir, created_at, updated_at,"
      " metadata_updated_at, conversation_id, conversation_updated_at, workspace_updated_at, permission_mode,"
      " mcp_servers, project_id, attachments, attachments_updated_at, effort, pinned_node_id, run_as_user,"
      " runtime_node_id, runtime_updated_at, owner, report_tags, factory, read_at, workspace_renamed_from, team,"
      " accept_agent_messages, report_auto_deliver, factory_project_id, layout_slot)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22,"
      " ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32)");
  if (!st) return fail_with(st, "failed to store replicated agent");
  std::optional<std::string> mcp;
  if (r.mcp_servers) mcp = strings_json(*r.mcp_servers);
  st->bind(1, r.id.to_string()).bind(2, r.title).bind(3, agent_provider_name(r.provider)).bind(4, r.model);
  st->bind(5, rec::enum_name(r.workspace_kind)).bind(6, workspace_dir).bind(7, format_time_nanos(r.created_at));
  st->bind(8, format_time_nanos(newest_section(r))).bind(9, format_time_nanos(r.metadata_updated_at));
  st->bind(10, r.conversation_id).bind(11, format_time_nanos(r.conversation_updated_at));
  st->bind(12, format_time_nanos(r.workspace_updated_at)).bind(13, r.permission_mode).bind(14, mcp);
  st->bind(15, id_column(r.project_id)).bind(16, rec::to_json(r.attachments));
  st->bind(17, format_time_nanos(r.attachments_updated_at)).bind(18, r.effort).bind(19, id_column(r.pinned_node_id));
  st->bind(20, r.run_as_user).bind(21, id_column(r.runtime_node_id)).bind(22, format_time_nanos(r.runtime_updated_at));
  st->bind(23, json_column(r.owner)).bind(24, strings_json(r.report_tags)).bind(25, json_column(r.factory));
  st->bind(26, r.read_at ? std::optional<std::string>(format_time_nanos(*r.read_at)) : std::nullopt).bind(27, r.workspace_renamed_from).bind(28, json_column(r.team));
  st->bind(29, r.accept_agent_messages ? 1 : 0).bind(30, r.report_auto_deliver ? 1 : 0);
  st->bind(31, id_column(r.factory_project_id)).bind(32, id_column(r.layout_slot));
  return st->run();
}

// A newer metadata section. The links (owner, factory project, factory, team) are not part
// of it: they are only ever filled once (fill_links).
Result<void> update_metadata(Connection& c, const AgentRecord& r, std::string_view workspace_dir) {
  auto st = c.prepare(
      "UPDATE agents SET title = ?2, provider = ?3, model = ?4, workspace_kind = ?5, workspace_dir = ?6,"
      " metadata_updated_at = ?7, permission_mode = ?8, mcp_servers = ?9, project_id = ?10, effort = ?11,"
      " pinned_node_id = ?12, run_as_user = ?13, report_tags = ?14, workspace_renamed_from = ?15,"
      " accept_agent_messages = ?16, report_auto_deliver = ?17, layout_slot = ?18,"
      " updated_at = MAX(updated_at, ?7) WHERE id = ?1");
  if (!st) return pass_error(st);
  std::optional<std::string> mcp;
  if (r.mcp_servers) mcp = strings_json(*r.mcp_servers);
  st->bind(1, r.id.to_string()).bind(2, r.title).bind(3, agent_provider_name(r.provider)).bind(4, r.model);
  st->bind(5, rec::enum_name(r.workspace_kind)).bind(6, workspace_dir).bind(7, format_time_nanos(r.metadata_updated_at));
  st->bind(8, r.permission_mode).bind(9, mcp).bind(10, id_column(r.project_id)).bind(11, r.effort);
  st->bind(12, id_column(r.pinned_node_id)).bind(13, r.run_as_user).bind(14, strings_json(r.report_tags));
  st->bind(15, r.workspace_renamed_from).bind(16, r.accept_agent_messages ? 1 : 0).bind(17, r.report_auto_deliver ? 1 : 0);
  st->bind(18, id_column(r.layout_slot));
  return st->run();
}

// Equal metadata times: only a different workspace kind is taken, with this node's folder.
Result<void> align_workspace_kind(Connection& c, const AgentRecord& r, std::string_view workspace_dir) {
  auto st = c.prepare("UPDATE agents SET workspace_kind = ?1, workspace_dir = ?2 WHERE id = ?3 AND workspace_kind != ?1");
  if (!st) return pass_error(st);
  return st->bind(1, rec::enum_name(r.workspace_kind)).bind(2, workspace_dir).bind(3, r.id.to_string()).run();
}

// The links a copy carries, each written only into a column that is still empty.
Result<void> fill_link(Connection& c, Sql sql, const std::string& id, const std::optional<std::string>& value) {
  if (!value) return {};
  auto st = c.prepare(sql);
  if (!st) return pass_error(st);
  return st->bind(1, id).bind(2, value).run();
}

Result<void> fill_links(Connection& c, const AgentRecord& r) {
  const std::string id = r.id.to_string();
  if (auto f = fill_link(c, "UPDATE agents SET owner = ?2 WHERE id = ?1 AND owner IS NULL", id, json_column(r.owner)); !f) return f;
  if (auto f = fill_link(c, "UPDATE agents SET factory_project_id = ?2 WHERE id = ?1 AND factory_project_id IS NULL", id,
                         id_column(r.factory_project_id));
      !f)
    return f;
  if (auto f = fill_link(c, "UPDATE agents SET factory = ?2 WHERE id = ?1 AND factory IS NULL", id, json_column(r.factory)); !f)
    return f;
  return fill_link(c, "UPDATE agents SET team = ?2 WHERE id = ?1 AND team IS NULL", id, json_column(r.team));
}

// One section's columns and its time, set together.
Result<void> update_section(Connection& c, Sql sql, const std::string& id, const std::optional<std::string>& value,
                            Timestamp at) {
  auto st = c.prepare(sql);
  if (!st) return pass_error(st);
  return st->bind(1, id).bind(2, value).bind(3, format_time_nanos(at)).run();
}

Result<bool> apply_sections(Connection& c, const AgentRecord& r, std::string_view workspace_dir, bool& workspace_replaced) {
  const std::string id = r.id.to_string();
  auto stored_row = query_agent_row(c, id);
  if (!stored_row) return pass_error(stored_row);
  if (!*stored_row) {
    if (auto ins = insert_row(c, r, workspace_dir); !ins) return pass_error(ins);
    if (auto ws = write_agent_workspace_entries(c, id, db_entries(r.workspace_entries), r.workspace_updated_at); !ws)
      return pass_error(ws);
    workspace_replaced = true;
    return true;
  }
  auto stored = record_of(**stored_row);
  if (!stored) return pass_error(stored);
  if (r.metadata_updated_at > stored->metadata_updated_at) {
    if (auto u = update_metadata(c, r, workspace_dir); !u) return pass_error(u);
  } else if (r.metadata_updated_at == stored->metadata_updated_at) {
    if (auto u = align_workspace_kind(c, r, workspace_dir); !u) return pass_error(u);
  }
  if (auto u = fill_links(c, r); !u) return pass_error(u);
  // A conversation or runtime change does not move the agent in the lists: no update time.
  if (r.conversation_updated_at > stored->conversation_updated_at)
    if (auto u = update_section(c,
                                "UPDATE agents SET conversation_id = ?2, conversation_updated_at = ?3 WHERE id = ?1",
                                id, r.conversation_id, r.conversation_updated_at);
        !u)
      return pass_error(u);
  if (r.attachments_updated_at > stored->attachments_updated_at)
    if (auto u = update_section(c,
                                "UPDATE agents SET attachments = ?2, attachments_updated_at = ?3,"
                                " updated_at = MAX(updated_at, ?3) WHERE id = ?1",
                                id, rec::to_json(r.attachments), r.attachments_updated_at);
        !u)
      return pass_error(u);
  if (r.runtime_updated_at > stored->runtime_updated_at)
    if (auto u = update_section(c,
                                "UPDATE agents SET runtime_node_id = ?2, runtime_updated_at = ?3 WHERE id = ?1",
                                id, id_column(r.runtime_node_id), r.runtime_updated_at);
        !u)
      return pass_error(u);
  if (r.workspace_updated_at > stored->workspace_updated_at) {
    if (auto ws = write_agent_workspace_entries(c, id, db_entries(r.workspace_entries), r.workspace_updated_at); !ws)
      return pass_error(ws);
    workspace_replaced = true;
  }
  if (r.read_at)
    if (auto read = advance_agent_read_mark(c, id, *r.read_at); !read) return pass_error(read);
  return false;
}

#undef WENDRO_TRY

}  // namespace

Result<std::optional<AgentRecord>> read_agent_record(Database& db, std::string_view id, bool with_transcript) {
  std::optional<AgentRecord> out;
  auto guard = lock_db(db.reader());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  // One read transaction: the row, its manifest and its transcript are one committed snapshot.
  Transaction snapshot(c);
  if (auto r = snapshot.begin(); !r) return pass_error(r);
  auto row = query_agent_row(c, id);
  if (!row) return pass_error(row);
  if (!*row) return out;
  auto record = record_of(**row);
  if (!record) return pass_error(record);
  if (with_transcript) {
    auto transcript = query_transcript_entries(c, id);
    if (!transcript) return pass_error(transcript);
    record->transcript = std::move(*transcript);
  }
  auto entries = query_agent_workspace_entries(c, id);
  if (!entries) return fail_with(entries, "failed to load agent workspace entries");
  for (auto& e : *entries) record->workspace_entries.push_back({e.path, e.is_dir, e.size, e.hash, e.executable});
  out = std::move(*record);
  snapshot.rollback();
  return out;
}

Result<ReplicatedAgentApply> merge_replicated_agent(Database& db, const AgentRecord& record, std::string_view workspace_dir) {
  const std::string id = record.id.to_string();
  ReplicatedAgentApply out;
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return fail_with(r, "failed to store replicated agent");
  // The tombstone is read in the same transaction as the writes: a deletion that lands
  // while a copy is being stored can never bring the agent back.
  auto deleted = c.prepare("SELECT 1 FROM deleted_agents WHERE agent_id = ?1");
  if (!deleted) return fail_with(deleted, "failed to store replicated agent");
  auto tombstone = deleted->bind(1, id).step();
  if (!tombstone) return fail_with(tombstone, "failed to store replicated agent");
  if (*tombstone) return out;
  auto created = apply_sections(c, record, workspace_dir, out.workspace_replaced);
  if (!created) return fail_with(created, "failed to store replicated agent");
  // The lines below bypass the activity cache: the agent's state is rebuilt on its next read.
  forget_agent_activity(db, id);
  // In the row's transaction: a copy is stored whole or not at all. Lines already held are
  // skipped by their entry id.
  for (const auto& entry : record.transcript)
    if (auto line = insert_transcript_row(c, id, entry); !line) return pass_error(line);
  if (auto r = tx.commit(); !r) return fail_with(r, "failed to store replicated agent");
  out.created = *created;
  out.stored = true;
  return out;
}

Result<bool> set_agent_runtime_node(Database& db, std::string_view id, std::string_view node_id, Timestamp now) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare(
      "UPDATE agents SET runtime_node_id = ?2, runtime_updated_at = ?3 WHERE id = ?1 AND runtime_node_id IS NOT ?2");
  if (!st) return fail_with(st, "failed to record agent runtime node");
  if (auto r = st->bind(1, id).bind(2, node_id).bind(3, format_time_nanos(now)).run(); !r)
    return fail_with(r, "failed to record agent runtime node");
  return guard->conn().changes() > 0;
}

Result<std::vector<AgentRecord>> load_all_agent_records(Database& db) {
  std::vector<std::string> ids;
  {
    auto guard = lock_db(db.writer());
    if (!guard) return pass_error(guard);
    auto st = guard->conn().prepare("SELECT id FROM agents ORDER BY updated_at DESC, id");
    if (!st) return pass_error(st);
    for (;;) {
      auto row = st->step();
      if (!row) return pass_error(row);
      if (!*row) break;
      auto id = st->text(0);
      if (!id) return pass_error(id);
      ids.push_back(std::move(*id));
    }
  }
  std::vector<AgentRecord> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    if (!Uuid::parse(id)) return fail("invalid agent id");
    auto record = read_agent_record(db, id);
    if (!record) return pass_error(record);
    if (!*record) return failf("agent {} disappeared while loading records", id);
    out.push_back(std::move(**record));
  }
  return out;
}

}  // namespace wendro::db
