/*
 * Reads and writes agents and their transcripts in the database, and keeps the in-memory activity
 * state of each cached agent in step with them. Rows are decoded strictly: a malformed id, time or
 * name turns the read into an error, not a partial record. Transcript lines given to a Database
 * call pass through insert_entries, which stores them and moves the agent's update time in one
 * transaction, then advances or drops the cached state. Calls here that use the agents table lock
 * the writer connection, while transcript loads lock the reader. Functions that take only a
 * Connection rely on the caller's lock and transaction.
 */
#include "daemon/db/agents/agents.hpp"

#include <algorithm>
#include <cctype>

#include "daemon/db/agents/columns.hpp"
#include "daemon/db/agents/transcript/entry_ids.hpp"
#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/tables/columns.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "protocol/rec/enum_name.hpp"

namespace wendro::db {

// Erasing an agent that has no cached state does nothing. This takes the cache mutex itself, and
// the callers below already hold the writer lock by then, so the order is writer first, cache
// second; taking them the other way round could deadlock.
void forget_agent_activity(Database& db, std::string_view agent_id) {
  auto& cache = db.transcript_cache();
  std::lock_guard lock(cache.mutex);
  cache.by_agent.erase(std::string(agent_id));
}

namespace {

// An optional UUID column: none stays none, text must be a UUID.
Result<std::optional<std::string>> optional_uuid(const std::optional<std::string>& text, const char* message) {
  if (!text) return std::optional<std::string>();
  auto c = stored_uuid(*text, message);
  if (!c) return pass_error(c);
  return std::optional<std::string>(std::move(*c));
}

// Needs row.id and row.provider to be decoded already. The connection must be the one the caller
// has locked; on failure row.activity is left as it was.
Result<void> with_activity(Connection& c, Database& db, AgentInfoRow& row) {
  auto id = Uuid::parse(row.id);
  if (!id) return fail_with(uuid_parse_error(id.error()), "invalid agent id");
  auto activity = hydrate_agent_activity(c, db, *id, row.provider);
  if (!activity) return std::unexpected(activity.error());
  row.activity = std::move(*activity);
  return {};
}

// The numbers are positions in kAgentInfoColumns, such as 6 for session_id and 25 for layout_slot,
// so a column added or moved there must be changed here too. The first bad column ends the
// decoding.
Result<AgentInfoRow> agent_from_row(const Statement& st) {
  AgentInfoRow a;
  auto text = [&](int i) { return st.text(i); };
  auto opt = [&](int i) { return st.opt_text(i); };
// Expands to a declaration and a separate check, so it cannot be the unbraced body of an if, and
// each name must be new in its block. The variable stays a Result: *var is the value, and for a
// nullable column **var is the text.
#define WENDRO_TRY(var, expr)                         \
  auto var = (expr);                                  \
  if (!var) return std::unexpected(var.error());
  WENDRO_TRY(id, text(0));
  WENDRO_TRY(canonical_id, stored_uuid(*id, "invalid agent id"));
  // What is kept is the form stored_uuid returns, not the column's own text.
  a.id = std::move(*canonical_id);
  WENDRO_TRY(title, text(1));
  a.title = std::move(*title);
  WENDRO_TRY(provider, text(2));
  auto p = agent_provider_from_name(*provider);
  // A name outside the known set is an error, not a default. The match is exact, so "Claude" with
  // a capital is refused.
  if (!p) return failf("unknown agent provider '{}'", *provider);
  a.provider = *p;
  WENDRO_TRY(model, opt(3));
  a.model = std::move(*model);
  WENDRO_TRY(kind, text(4));
  auto k = rec::enum_from_name<AgentWorkspaceKind>(*kind);
  if (!k) return failf("unknown agent workspace kind '{}'", *kind);
  a.workspace_kind = *k;
  WENDRO_TRY(dir, text(5));
  a.workspace_dir = std::move(*dir);
  WENDRO_TRY(session, opt(6));
  WENDRO_TRY(session_id, optional_uuid(*session, "invalid agent session id"));
  a.session_id = std::move(*session_id);
  WENDRO_TRY(created, text(7));
  WENDRO_TRY(created_at, parse_agent_timestamp(*created, "created_at"));
  a.created_at = *created_at;
  WENDRO_TRY(updated, text(8));
  WENDRO_TRY(updated_at, parse_agent_timestamp(*updated, "updated_at"));
  a.updated_at = *updated_at;
  WENDRO_TRY(mode, opt(9));
  a.permission_mode = std::move(*mode);
  WENDRO_TRY(mcp, opt(10));
  // NULL leaves the list unset, which differs from a list that is present but empty; create_agent
  // keeps the same distinction when it writes.
  if (*mcp) {
    WENDRO_TRY(servers, read_string_list(**mcp, "invalid agent mcp_servers"));
    a.mcp_servers = std::move(*servers);
  }
  WENDRO_TRY(attachments, opt(11));
  // An empty text counts as no attachments here. The owner, factory and team columns differ: for
  // them any text that is not NULL must pass its check.
  if (*attachments && !(*attachments)->empty()) {
    WENDRO_TRY(checked, check_attachments_json(**attachments, "invalid agent attachments"));
    a.attachments_json = std::move(**attachments);
  }
  WENDRO_TRY(project, opt(12));
  WENDRO_TRY(project_id, optional_uuid(*project, "invalid agent project id"));
  a.project_id = std::move(*project_id);
  WENDRO_TRY(effort, opt(13));
  a.effort = std::move(*effort);
  WENDRO_TRY(pinned, opt(14));
  WENDRO_TRY(pinned_id, optional_uuid(*pinned, "invalid pinned node id"));
  a.pinned_node_id = std::move(*pinned_id);
  WENDRO_TRY(user, opt(15));
  a.run_as_user = std::move(*user);
  WENDRO_TRY(runtime, opt(16));
  WENDRO_TRY(runtime_id, optional_uuid(*runtime, "invalid agent runtime node id"));
  a.runtime_node_id = std::move(*runtime_id);
  WENDRO_TRY(owner, opt(17));
  // The check only decides whether the row is accepted; the text itself is kept as stored. The
  // factory and team links below work the same way.
  if (*owner) {
    WENDRO_TRY(checked, check_owner_json(**owner, "invalid agent owner"));
  }
  a.owner_json = std::move(*owner);
  WENDRO_TRY(tags, text(18));
  WENDRO_TRY(tag_list, read_string_list(*tags, "invalid agent report tags"));
  a.report_tags = std::move(*tag_list);
  WENDRO_TRY(factory, opt(19));
  if (*factory) {
    WENDRO_TRY(checked, check_factory_link_json(**factory, "invalid agent factory link"));
  }
  a.factory_json = std::move(*factory);
  WENDRO_TRY(read, opt(20));
  // NULL leaves read_at unset, so an agent with no read time is told apart from one with a bad
  // time, which fails.
  if (*read) {
    WENDRO_TRY(read_at, parse_agent_timestamp(**read, "read_at"));
    a.read_at = *read_at;
  }
  WENDRO_TRY(team, opt(21));
  if (*team) {
    WENDRO_TRY(checked, check_team_link_json(**team, "invalid agent team link"));
  }
  a.team_json = std::move(*team);
  // Any integer other than 0 reads as true; create_agent writes 1 or 0.
  WENDRO_TRY(accept, st.integer(22));
  a.accept_agent_messages = *accept != 0;
  WENDRO_TRY(deliver, st.integer(23));
  a.report_auto_deliver = *deliver != 0;
  WENDRO_TRY(factory_project, opt(24));
  WENDRO_TRY(factory_project_id, optional_uuid(*factory_project, "invalid agent factory project id"));
  a.factory_project_id = std::move(*factory_project_id);
  WENDRO_TRY(slot, opt(25));
  WENDRO_TRY(slot_id, optional_uuid(*slot, "invalid agent layout slot"));
  a.layout_slot = std::move(*slot_id);
#undef WENDRO_TRY
  return a;
}

void forget_activity(Database& db, std::string_view agent_id) { forget_agent_activity(db, agent_id); }

// After a committed insert: follow the added entries, or forget the state.
void follow_entries(Database& db, std::string_view agent_id, const std::vector<AgentTranscriptEntry>& added) {
  // With only duplicates in the batch the transcript has not changed, so the cached state still
  // matches it.
  if (added.empty()) return;
  auto& cache = db.transcript_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.by_agent.find(std::string(agent_id));
  // No state is started here: applying only the new lines to a blank state would leave out the
  // earlier ones.
  if (it == cache.by_agent.end()) return;
  // Without an apply function the state cannot advance, and keeping it would leave it behind the
  // stored transcript.
  if (!cache.apply) {
    cache.by_agent.erase(it);
    return;
  }
  // Lines are applied in the order they were inserted. If one is refused, the state may already
  // hold some of the others, so the whole of it is dropped.
  for (const auto& e : added) {
    if (!cache.apply(it->second, e)) {
      cache.by_agent.erase(it);
      return;
    }
  }
}

// Expects a bound statement that selects entry_id, recorded_at and line in this order. One
// unreadable row fails the whole read, so a caller never gets a transcript with silent gaps.
Result<std::vector<AgentTranscriptEntry>> read_entries(Statement& st) {
  std::vector<AgentTranscriptEntry> out;
  for (;;) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto id = st.text(0);
    if (!id) return std::unexpected(id.error());
    AgentTranscriptEntry e;
    auto entry_id = Uuid::parse(*id);
    if (!entry_id)
      return fail_with(uuid_parse_error(entry_id.error()), "invalid agent transcript entry id");
    e.id = *entry_id;
    auto at = st.text(1);
    if (!at) return std::unexpected(at.error());
    auto t = parse_agent_timestamp(*at, "transcript recorded_at");
    if (!t) return std::unexpected(t.error());
    e.recorded_at = *t;
    auto line = st.text(2);
    if (!line) return std::unexpected(line.error());
    e.line = std::move(*line);
    out.push_back(std::move(e));
  }
  return out;
}

// The row alone; whether it was added (an entry id already stored anywhere is ignored).
Result<bool> insert_transcript_text(Connection& c, std::string_view agent_id, const AgentTranscriptEntry& e) {
  // A repeated entry id leaves the stored row as it is and counts as success. This makes it
  // harmless to send the same entries again.
  auto st = c.prepare_cached(
      "INSERT OR IGNORE INTO agent_transcript (agent_id, line, recorded_at, entry_id) VALUES (?1, ?2, ?3, ?4)");
  if (!st) return fail_with(st, "failed to append agent transcript");
  st->bind(1, agent_id).bind(2, e.line).bind(3, format_time_nanos(e.recorded_at)).bind(4, e.id.to_string());
  if (auto r = st->run(); !r) return fail_with(r, "failed to append agent transcript");
  // The count belongs to the latest write on this connection, so it must be read before another
  // statement changes it. It is 0 when the insert was ignored.
  return c.changes() > 0;
}

// Returns only the entries that were new, in the order given. The batch is stored whole or not at
// all. The writer lock is held until the cache has been updated as well, so another batch cannot
// commit and reach the cache between this commit and its follow_entries.
Result<std::vector<AgentTranscriptEntry>> insert_entries(Database& db, std::string_view agent_id,
                                                         const std::vector<AgentTranscriptEntry>& entries) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  Connection& c = guard->conn();
  std::vector<AgentTranscriptEntry> added;
  Result<void> outcome;
  {
    // Failures inside this block are kept in outcome instead of returned, so that each of them
    // reaches the step below that drops the cached state. The block also ends the transaction
    // before the cache is touched.
    Transaction tx(c);
    outcome = tx.begin();
    // The agent's update time moves once, to the newest added line: within the transaction
    // that is what a move per line would leave.
    std::optional<Timestamp> newest;
    // The test of outcome skips the loop when begin failed and stops it at the first entry that
    // cannot be stored.
    for (std::size_t i = 0; outcome && i < entries.size(); ++i) {
      auto inserted = insert_transcript_text(c, agent_id, entries[i]);
      if (!inserted) {
        outcome = std::unexpected(inserted.error());
      } else if (*inserted) {
        // An ignored duplicate neither reaches the cache nor moves the update time. With entries
        // at 5, 9 and 7 seconds where the one at 9 is already stored, added holds two and newest
        // is 7.
        added.push_back(entries[i]);
        if (!newest || entries[i].recorded_at > *newest) newest = entries[i].recorded_at;
      }
    }
    // If nothing was new, the agent is not touched. If something was, an agent without a row makes
    // the touch fail, and the new lines are not committed.
    if (outcome && newest) {
      if (auto r = touch_agent_updated_at(c, agent_id, *newest); !r) outcome = fail_with(r, "failed to touch agent");
    }
    if (outcome) outcome = tx.commit();
  }
  if (!outcome) {
    // This covers a failed commit too. The cached state is given up rather than kept beside a
    // write that did not complete.
    forget_activity(db, agent_id);
    return std::unexpected(outcome.error());
  }
  follow_entries(db, agent_id, added);
  return added;
}

}  // namespace

namespace {

// The agents table as the replication merge reads it: every column, as stored.
constexpr auto kAgentTable = table<AgentRow>(
    "agents", col<&AgentRow::id>("id"), col<&AgentRow::title>("title"), col<&AgentRow::provider>("provider"),
    col<&AgentRow::model>("model"), col<&AgentRow::workspace_kind>("workspace_kind"),
    col<&AgentRow::created_at>("created_at"), col<&AgentRow::metadata_updated_at>("metadata_updated_at"),
    col<&AgentRow::conversation_id>("conversation_id"),
    col<&AgentRow::conversation_updated_at>("conversation_updated_at"),
    col<&AgentRow::workspace_updated_at>("workspace_updated_at"), col<&AgentRow::permission_mode>("permission_mode"),
    col<&AgentRow::mcp_servers>("mcp_servers"), col<&AgentRow::project_id>("project_id"),
    col<&AgentRow::attachments>("attachments"), col<&AgentRow::attachments_updated_at>("attachments_updated_at"),
    col<&AgentRow::effort>("effort"), col<&AgentRow::pinned_node_id>("pinned_node_id"),
    col<&AgentRow::run_as_user>("run_as_user"), col<&AgentRow::runtime_node_id>("runtime_node_id"),
    col<&AgentRow::runtime_updated_at>("runtime_updated_at"), col<&AgentRow::workspace_dir>("workspace_dir"),
    col<&AgentRow::owner>("owner"), col<&AgentRow::report_tags>("report_tags"), col<&AgentRow::factory>("factory"),
    col<&AgentRow::read_at>("read_at"), col<&AgentRow::workspace_renamed_from>("workspace_renamed_from"),
    col<&AgentRow::team>("team"), col<&AgentRow::accept_agent_messages>("accept_agent_messages"),
    col<&AgentRow::report_auto_deliver>("report_auto_deliver"),
    col<&AgentRow::factory_project_id>("factory_project_id"), col<&AgentRow::layout_slot>("layout_slot"));
using AgentSql = TableSql<kAgentTable>;

}  // namespace

// Reads by the order of kAgentTable, so the statement has to select AgentSql::columns as
// query_agent_row does. That table names neither session_id nor updated_at, which agent_from_row
// does read.
Result<AgentRow> read_agent_row(const Statement& st) { return read_strict_row(st, kAgentTable); }

// An unknown id gives an empty optional, not an error.
Result<std::optional<AgentRow>> query_agent_row(Connection& c, std::string_view id) {
  return select_first_row(c, sql_join<"SELECT ", AgentSql::columns, " FROM agents WHERE id = ?1">, id, nullptr,
                          read_agent_row);
}

// The WHERE clause keeps NULL away from first_text, and the set folds equal ids into one.
Result<std::set<std::string>> collect_conversation_ids(Connection& c) {
  auto st = c.prepare("SELECT conversation_id FROM agents WHERE conversation_id IS NOT NULL");
  if (!st) return std::unexpected(st.error());
  auto ids = read_all_rows(*st, first_text);
  if (!ids) return pass_error(ids);
  return std::set<std::string>(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

// The error is the bare parse failure, so a caller that wants context has to add it, as
// parse_agent_project_id does.
Result<Uuid> parse_uuid_text(std::string text) {
  auto id = Uuid::parse(text);
  if (!id) return std::unexpected(uuid_parse_error(id.error()));
  return *id;
}

Result<Uuid> parse_agent_project_id(std::string text) {
  auto id = parse_uuid_text(std::move(text));
  if (!id) return fail_with(id, "invalid agent project id");
  return id;
}

// One bad id fails the whole list. Otherwise the order and any duplicates are kept, with each id
// in the form stored_uuid returns.
Result<std::vector<std::string>> parse_pending_agent_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    auto c = stored_uuid(id, "invalid agent id in agent_workspace_pending");
    if (!c) return pass_error(c);
    out.push_back(std::move(*c));
  }
  return out;
}

// The caller's query must yield two text columns. The row error speaks of conversation owners
// whatever query is passed; a prepare error is handed back without added words.
Result<std::vector<std::pair<std::string, std::string>>> read_text_pairs(Connection& c, Sql sql) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  return read_all_rows(*st, read_text_pair, {.rows = "failed to read conversation owners"});
}

// The column argument is used only to word the error: "updated_at" gives "invalid agent
// updated_at".
Result<Timestamp> parse_agent_timestamp(std::string_view text, std::string_view column) {
  return stored_time(text, fmt::format("invalid agent {}", column));
}

// Gives the last part of the folder path, or none for a path that ends in something other than a
// plain name. For example, "C:\work\.\demo\" splits into "C:", "work" and "demo", and yields
// "demo".
std::optional<std::string> agent_workspace_name(AgentWorkspaceKind kind, std::string_view folder) {
  if (kind != AgentWorkspaceKind::Dedicated) return std::nullopt;
  // Windows path rules: either slash separates; "." components are skipped.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The index runs one past the end so that a last part with no slash after it is still collected.
  // Doubled and trailing slashes produce empty parts, which are dropped.
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/' || folder[i] == '\\') {
      std::string_view part = folder.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  // ".." is not resolved against the part before it, and a bare drive such as "C:" names no
  // folder, so both give none.
  if (last == ".." || (last.size() == 2 && last[1] == ':')) return std::nullopt;
  // A folder whose whole name is a UUID gives none.
  if (!canonical_uuid(last).empty()) return std::nullopt;
  // A name ending in a dash and eight hex digits gives none as well: "demo-1a2b3c4d" has 13
  // characters with the dash at index 4. The minimum of 10 requires at least one character before
  // the dash and keeps the index in range. The cast is needed because isxdigit is undefined for
  // negative char values.
  if (last.size() >= 10 && last[last.size() - 9] == '-' &&
      std::all_of(last.end() - 8, last.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); }))
    return std::nullopt;
  return std::string(last);
}

// Runs on the caller's connection as a read followed by a write, so the writer lock must be held
// across both or a newer time could be overwritten.
Result<void> touch_agent_updated_at(Connection& c, std::string_view id, Timestamp at) {
  // Every stored transcript line comes here: both statements stay prepared.
  auto st = c.prepare_cached("SELECT updated_at FROM agents WHERE id = ?1");
  if (!st) return pass_error(st);
  auto row = st->bind(1, id).step();
  if (!row) return pass_error(row);
  // A missing agent is an error, not a no-op; insert_entries depends on this to refuse new lines
  // for an agent that has no row.
  if (!*row) return fail("Query returned no rows");
  auto stored = st->text(0);
  if (!stored) return pass_error(stored);
  // The times are compared as parsed values, not as text. An equal time also skips the update.
  auto current = parse_agent_timestamp(*stored, "updated_at");
  if (!current) return pass_error(current);
  if (*current >= at) return {};  // only ever forward
  auto upd = c.prepare_cached("UPDATE agents SET updated_at = ?1 WHERE id = ?2");
  if (!upd) return pass_error(upd);
  return upd->bind(1, format_time_nanos(at)).bind(2, id).run();
}

// The returned record is built from the input and not read back from the table, and its activity
// is not filled in; load_agent does that.
Result<AgentInfoRow> create_agent(Database& db, const NewAgent& n) {
  AgentInfoRow a;
  a.id = Uuid::v4().to_string();
  // A single clock reading serves all the time columns, so a new agent starts with equal creation
  // and update times.
  a.created_at = a.updated_at = utc_now();
  a.title = n.title;
  a.project_id = n.project_id;
  a.provider = n.provider;
  a.pinned_node_id = n.settings.pinned_node_id;
  a.model = n.settings.model;
  a.permission_mode = n.settings.permission_mode;
  a.effort = n.settings.effort;
  a.mcp_servers = n.settings.mcp_servers;
  a.run_as_user = n.settings.run_as_user;
  a.accept_agent_messages = n.settings.accept_agent_messages;
  a.workspace_kind = n.workspace_kind;
  a.workspace_dir = n.workspace_dir;
  a.owner_json = n.owner_json;
  a.factory_project_id = n.factory_project_id;
  // The owner text is checked before the lock is taken, so a row that agent_from_row would later
  // refuse for its owner is not stored.
  if (a.owner_json) {
    if (auto r = check_owner_json(*a.owner_json, "failed to encode agent owner"); !r) return pass_error(r);
  }
  // Stays unset when no list was given, so the column becomes NULL instead of an empty list.
  std::optional<std::string> mcp;
  if (a.mcp_servers) mcp = strings_json(*a.mcp_servers);
  std::string now = format_time_nanos(a.created_at);

  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  // ?16 is bound once and fills the five time columns. The session and conversation ids start as
  // NULL, and columns not named here take the table's defaults.
  auto st = guard->conn().prepare(
      "INSERT INTO agents (id, title, provider, workspace_kind, workspace_dir, project_id, model, permission_mode,"
      " effort, run_as_user, pinned_node_id, accept_agent_messages, mcp_servers, owner, factory_project_id,"
      " session_id, conversation_id, created_at, updated_at, metadata_updated_at, conversation_updated_at,"
      " workspace_updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, NULL, NULL,"
      " ?16, ?16, ?16, ?16, ?16)");
  if (!st) return fail_with(st, "failed to create agent");
  // The provider and the workspace kind are stored as names, through the counterparts of the
  // lookups agent_from_row uses, so each pair must stay in step.
  st->bind(1, a.id).bind(2, a.title).bind(3, agent_provider_name(a.provider)).bind(4, rec::enum_name(a.workspace_kind));
  st->bind(5, a.workspace_dir).bind(6, a.project_id).bind(7, a.model).bind(8, a.permission_mode).bind(9, a.effort);
  st->bind(10, a.run_as_user).bind(11, a.pinned_node_id).bind(12, a.accept_agent_messages ? 1 : 0).bind(13, mcp);
  st->bind(14, a.owner_json).bind(15, a.factory_project_id).bind(16, now);
  if (auto r = st->run(); !r) return fail_with(r, "failed to create agent");
  return a;
}

// The columns agent_from_row reads, in its order.
constexpr SqlFragment kAgentInfoColumns =
    "id, title, provider, model, workspace_kind, workspace_dir, session_id, created_at, updated_at,"
    " permission_mode, mcp_servers, attachments, project_id, effort, pinned_node_id, run_as_user, runtime_node_id,"
    " owner, report_tags, factory, read_at, team, accept_agent_messages, report_auto_deliver, factory_project_id,"
    " layout_slot";

// The row and its activity are read under one hold of the writer lock, so insert_entries cannot
// add lines between the two.
Result<std::optional<AgentInfoRow>> load_agent(Database& db, std::string_view id) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  auto row = select_first_row(guard->conn(), sql_join<"SELECT ", kAgentInfoColumns, " FROM agents WHERE id = ?1">, id,
                              nullptr, agent_from_row);
  // Returns early both for an error and for an unknown id, which gives an empty optional.
  if (!row || !*row) return row;
  if (auto r = with_activity(guard->conn(), db, **row); !r) return std::unexpected(r.error());
  return row;
}

Result<std::vector<AgentInfoRow>> load_all_agents(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  // The id settles the order of agents that share an update time, so repeated loads list them
  // alike.
  auto st = guard->conn().prepare(sql_join<"SELECT ", kAgentInfoColumns, " FROM agents ORDER BY updated_at DESC, id">);
  if (!st) return std::unexpected(st.error());
  auto rows = read_all_rows(*st, agent_from_row);
  if (!rows) return rows;
  // Activity is filled in only after all rows have been read. One agent whose activity cannot be
  // loaded fails the whole list.
  for (AgentInfoRow& row : *rows)
    if (auto r = with_activity(guard->conn(), db, row); !r) return std::unexpected(r.error());
  return rows;
}

Result<bool> delete_agent(Database& db, std::string_view id) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  // insert_entries and the agent loads also work under the writer lock, so they cannot bring the
  // state back before the delete has run. If the delete fails, only the cached state is lost.
  forget_activity(db, id);
  auto st = guard->conn().prepare("DELETE FROM agents WHERE id = ?1");
  if (!st) return fail_with(st, "failed to delete agent");
  if (auto r = st->bind(1, id).run(); !r) return fail_with(r, "failed to delete agent");
  // False means there was no agent with this id.
  return guard->conn().changes() > 0;
}

Result<std::optional<std::string>> get_agent_conversation_id(Database& db, std::string_view agent_id) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare_cached("SELECT conversation_id FROM agents WHERE id = ?1");
  if (!st) return fail_with(st, "failed to load agent conversation id");
  auto row = st->bind(1, agent_id).step();
  if (!row) return fail_with(row, "failed to load agent conversation id");
  // An unknown agent and an agent without a conversation both give none, so the caller cannot tell
  // them apart.
  if (!*row) return std::optional<std::string>();
  auto id = st->opt_text(0);
  if (!id) return fail_with(id, "failed to load agent conversation id");
  return std::move(*id);
}

Result<std::set<std::string>> load_agent_conversation_ids(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto ids = collect_conversation_ids(guard->conn());
  if (!ids) return fail_with(ids, "failed to load agent conversation ids");
  return ids;
}

// Keyed by conversation id. If two agents hold the same one, the row read last replaces the
// earlier, and the query sets no order between them.
Result<std::map<std::string, AgentConversationRef>> load_agent_conversations(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  auto st = guard->conn().prepare_cached(
      "SELECT conversation_id, id, title FROM agents WHERE conversation_id IS NOT NULL");
  if (!st) return fail_with(st, "failed to prepare the agent conversation query");
  std::map<std::string, AgentConversationRef> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail_with(more, "failed to load agent conversations");
    if (!*more) break;
    auto conversation = st->text(0), id = st->text(1), title = st->text(2);
    for (auto* r : {&conversation, &id, &title}) if (!*r) return fail_with(*r, "failed to load agent conversations");
    auto canonical = stored_uuid(*id, fmt::format("agent id {} is not a UUID", *id));
    if (!canonical) return pass_error(canonical);
    out[std::move(*conversation)] = AgentConversationRef{std::move(*canonical), std::move(*title)};
  }
  return out;
}

// States already cached are kept when the function is replaced. follow_entries calls it with the
// cache mutex held, so it must not call forget_agent_activity or this function.
void set_transcript_apply(Database& db, TranscriptApply apply) {
  auto& cache = db.transcript_cache();
  std::lock_guard lock(cache.mutex);
  cache.apply = std::move(apply);
}

// Opens no transaction and leaves the activity cache alone. The caller has to provide the
// transaction, since a failed touch comes after the line was inserted, and has to call
// forget_agent_activity if a state may be cached.
Result<bool> insert_transcript_row(Connection& c, std::string_view agent_id, const AgentTranscriptEntry& e) {
  auto added = insert_transcript_text(c, agent_id, e);
  // Returns early for an error and for a duplicate; a duplicate must not move the update time.
  if (!added || !*added) return added;
  if (auto r = touch_agent_updated_at(c, agent_id, e.recorded_at); !r) return fail_with(r, "failed to touch agent");
  return true;
}

// False means the entry id was already stored and nothing changed.
Result<bool> insert_agent_transcript_entry(Database& db, std::string_view agent_id, const AgentTranscriptEntry& e) {
  auto added = insert_entries(db, agent_id, {e});
  if (!added) return std::unexpected(added.error());
  return !added->empty();
}

Result<std::vector<AgentTranscriptEntry>> insert_agent_transcript_entries(
    Database& db, std::string_view agent_id, const std::vector<AgentTranscriptEntry>& entries) {
  return insert_entries(db, agent_id, entries);
}

// One clock reading gives both the entry id and the recorded time, so the two agree.
Result<AgentTranscriptEntry> append_agent_transcript_line(Database& db, std::string_view agent_id, std::string line) {
  const Timestamp now = utc_now();
  AgentTranscriptEntry e{new_transcript_entry_id(now), now, std::move(line)};
  auto r = insert_entries(db, agent_id, {e});
  if (!r) return std::unexpected(r.error());
  return e;
}

// Gives each line its own time so that loads, which sort by recorded_at, return the lines in the
// order given. With three lines and the clock at 10 s they get 9.999998, 9.999999 and 10 s. An
// empty list gives an empty result.
Result<std::vector<AgentTranscriptEntry>> append_agent_transcript_lines(Database& db, std::string_view agent_id,
                                                                        std::vector<std::string> lines) {
  Timestamp now = utc_now();
  // Signed, because the offset below is subtracted from a signed total.
  const std::int64_t n = static_cast<std::int64_t>(lines.size());
  std::vector<Timestamp> times;
  times.reserve(lines.size());
  for (std::int64_t i = 0; i < n; ++i) {
    // One microsecond apart, the last one at the clock reading.
    std::int64_t total = now.seconds() * 1000000000 + now.nanos() - (n - 1 - i) * 1000;
    std::int64_t s = total / 1000000000, ns = total % 1000000000;
    // Division rounds toward zero, so a total before 1970 leaves a negative remainder. A total of
    // -1500 gives s = 0 and ns = -1500, corrected to s = -1 and ns = 999998500.
    if (ns < 0) {
      --s;
      ns += 1000000000;
    }
    times.emplace_back(s, static_cast<std::uint32_t>(ns));
  }
  // The ids are matched to times and lines by index, so all three lists must keep the same order
  // and length.
  const std::vector<Uuid> ids = new_transcript_entry_ids(times);
  std::vector<AgentTranscriptEntry> entries;
  entries.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) entries.push_back({ids[i], times[i], std::move(lines[i])});
  auto r = insert_entries(db, agent_id, entries);
  if (!r) return std::unexpected(r.error());
  return entries;
}

// The entry id breaks ties between equal times, so the order is the same on each load. The caller
// holds the connection's lock.
Result<std::vector<AgentTranscriptEntry>> query_transcript_entries(Connection& c, std::string_view agent_id) {
  auto st = c.prepare_cached(
      "SELECT entry_id, recorded_at, line FROM agent_transcript WHERE agent_id = ?1 ORDER BY recorded_at, entry_id");
  if (!st) return std::unexpected(st.error());
  st->bind(1, agent_id);
  return read_entries(*st);
}

// row_id follows the order of storing, while the result is sorted by recorded time. A line that
// was stored late but carries an older time is therefore still returned, and may come first.
Result<std::vector<AgentTranscriptEntry>> query_transcript_entries_after(Connection& c, std::string_view agent_id,
                                                                         std::int64_t row_id) {
  auto st = c.prepare_cached(
      "SELECT entry_id, recorded_at, line FROM agent_transcript WHERE agent_id = ?1 AND id > ?2"
      " ORDER BY recorded_at, entry_id");
  if (!st) return std::unexpected(st.error());
  st->bind(1, agent_id).bind(2, row_id);
  return read_entries(*st);
}

Result<std::vector<AgentTranscriptEntry>> load_agent_transcript(Database& db, std::string_view agent_id) {
  auto guard = lock_db(db.reader());
  if (!guard) return std::unexpected(guard.error());
  return query_transcript_entries(guard->conn(), agent_id);
}

Result<std::vector<std::string>> load_agent_transcript_lines(Database& db, std::string_view agent_id) {
  auto entries = load_agent_transcript(db, agent_id);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> lines;
  for (auto& e : *entries) lines.push_back(std::move(e.line));
  return lines;
}

// The agent and its lines are read under separate locks, so a line stored between the two reads is
// included.
Result<AgentWithTranscript> load_agent_with_transcript(Database& db, const Uuid& agent_id) {
  const std::string id = agent_id.to_string();
  auto agent = load_agent(db, id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  // Here a missing agent is an error, where load_agent reports an empty optional.
  if (!*agent) return failf("agent {} is gone", id);
  auto lines = load_agent_transcript_lines(db, id);
  if (!lines) return std::unexpected(std::move(lines.error()));
  return AgentWithTranscript{(*agent)->provider, std::move(*lines)};
}

// Returns the lines stored after the cursor, plus a new cursor for the next call. With rows 1 to 5
// stored and a valid cursor at row 3, the result is rows 4 and 5 and a cursor at 5. Without a
// cursor, or with one that no longer matches, the whole transcript is returned.
Result<TranscriptSince> load_agent_transcript_since(Database& db, std::string_view agent_id,
                                                    const std::optional<AgentHistoryCursor>& cursor) {
  auto guard = lock_db(db.reader());
  if (!guard) return std::unexpected(guard.error());
  Connection& c = guard->conn();
  // One snapshot for both queries; the transaction only reads and is rolled back.
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return std::unexpected(r.error());
  TranscriptSince out;
  {
    // The newest line by row id, not by time, since the cursor has to mark how far storing has
    // got. An agent without lines leaves the cursor as TranscriptSince sets it.
    auto st = c.prepare("SELECT id, entry_id FROM agent_transcript WHERE agent_id = ?1 ORDER BY id DESC LIMIT 1");
    if (!st) return std::unexpected(st.error());
    auto more = st->bind(1, agent_id).step();
    if (!more) return std::unexpected(more.error());
    if (*more) {
      auto seq = st->integer(0);
      auto entry = st->text(1);
      if (!seq) return std::unexpected(seq.error());
      if (!entry) return std::unexpected(entry.error());
      auto id = stored_uuid(*entry, "invalid agent transcript entry id");
      if (!id) return pass_error(id);
      out.cursor = AgentHistoryCursor{*seq, std::move(*id)};
    }
  }
  bool known = false;
  if (cursor) {
    // The row id, the agent and the entry id must all match one row. A row id alone could by now
    // belong to a different line, and continuing from it would skip lines.
    auto st = c.prepare("SELECT 1 FROM agent_transcript WHERE id = ?1 AND agent_id = ?2 AND entry_id = ?3");
    if (!st) return std::unexpected(st.error());
    auto more = st->bind(1, cursor->seq).bind(2, agent_id).bind(3, cursor->entry_id).step();
    if (!more) return std::unexpected(more.error());
    known = *more;
  }
  auto entries = known ? query_transcript_entries_after(c, agent_id, cursor->seq) : query_transcript_entries(c, agent_id);
  if (!entries) return std::unexpected(entries.error());
  out.entries = std::move(*entries);
  tx.rollback();
  return out;
}

// Gives the newest lines, oldest first, and whether older ones exist.
Result<TranscriptTail> load_agent_transcript_tail(Database& db, std::string_view agent_id, std::uint64_t limit) {
  auto guard = lock_db(db.reader());
  if (!guard) return std::unexpected(guard.error());
  // One row more than asked for is read, to learn whether there are more without a second query.
  // The cap avoids overflow when 1 is added. A limit of 0 still reads one row, so has_more is
  // right while the entries are empty.
  std::int64_t bound = limit >= static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(limit) + 1;
  auto st = guard->conn().prepare_cached(
      "SELECT entry_id, recorded_at, line FROM agent_transcript WHERE agent_id = ?1"
      " ORDER BY recorded_at DESC, entry_id DESC LIMIT ?2");
  if (!st) return std::unexpected(st.error());
  st->bind(1, agent_id).bind(2, bound);
  auto rows = read_entries(*st);
  if (!rows) return std::unexpected(rows.error());
  TranscriptTail tail;
  tail.has_more = rows->size() > limit;
  // The rows are still newest first, so the cut removes the extra oldest one. With a limit of 2
  // and three rows read, the two newest stay.
  if (rows->size() > limit) rows->resize(static_cast<std::size_t>(limit));
  std::reverse(rows->begin(), rows->end());
  tail.entries = std::move(*rows);
  return tail;
}

// Returns the ids of the agents that had a session. Reading and clearing share one transaction, so
// the returned set matches the rows that were cleared.
Result<std::set<std::string>> clear_agent_session_ids(Database& db) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  Connection& c = guard->conn();
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return fail_with(r, "failed to clear agent session ids");
  auto st = c.prepare("SELECT id FROM agents WHERE session_id IS NOT NULL");
  if (!st) return fail_with(st, "failed to clear agent session ids");
  auto ids = read_all_rows(*st, first_text, QueryContexts::all("failed to clear agent session ids"));
  if (!ids) return pass_error(ids);
  std::set<std::string> had(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
  if (auto r = c.exec("UPDATE agents SET session_id = NULL WHERE session_id IS NOT NULL"); !r)
    return fail_with(r, "failed to clear agent session ids");
  if (auto r = tx.commit(); !r) return fail_with(r, "failed to clear agent session ids");
  return had;
}

}  // namespace wendro::db
