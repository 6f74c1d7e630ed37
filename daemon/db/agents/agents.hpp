#pragma once
// db/agents: durable agent rows and their transcripts.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/db/agents/transcript/activity.hpp"
#include "daemon/db/agents/provider.hpp"
#include "daemon/db/engine/database.hpp"
#include "protocol/agent/parts.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

// One row of the full agent query, every value as stored.
struct AgentRow {
  std::string id, title, provider;
  std::optional<std::string> model;
  std::string workspace_kind, created_at, metadata_updated_at;
  std::optional<std::string> conversation_id;
  std::string conversation_updated_at, workspace_updated_at;
  std::optional<std::string> permission_mode, mcp_servers, project_id, attachments, attachments_updated_at, effort,
      pinned_node_id, run_as_user, runtime_node_id, runtime_updated_at;
  std::string workspace_dir;
  std::optional<std::string> owner;
  std::string report_tags;
  std::optional<std::string> factory, read_at, workspace_renamed_from, team;
  bool accept_agent_messages = true;
  bool report_auto_deliver = false;
  std::optional<std::string> factory_project_id, layout_slot;
};

// Reads columns 0..30 of the agent query; the first failing column is the error.
Result<AgentRow> read_agent_row(const Statement& st);
// Runs the full agent query for one id; none when there is no row.
Result<std::optional<AgentRow>> query_agent_row(Connection& c, std::string_view id);
// The distinct conversation ids of all agents.
Result<std::set<std::string>> collect_conversation_ids(Connection& c);
// The agent module's identifier conversions. A stored project id that does not parse fails
// with "invalid agent project id" above the parse error; parse_uuid_text returns the parse
// error itself, for callers that add their own context.
Result<Uuid> parse_agent_project_id(std::string text);
Result<Uuid> parse_uuid_text(std::string text);
// The form ids are stored and bound in: hyphenated, lower case.
inline std::string uuid_text(const Uuid& id) { return id.to_string(); }
// Canonical forms of the ids, all or nothing ("invalid agent id in agent_workspace_pending").
Result<std::vector<std::string>> parse_pending_agent_ids(const std::vector<std::string>& ids);
// Columns 0 and 1 of every row of a parameterless query.
Result<std::vector<std::pair<std::string, std::string>>> read_text_pairs(Connection& c, Sql sql);

// The stored columns of an agent as the daemon uses them; JSON columns keep their text.
struct AgentInfoRow {
  std::optional<std::string> pinned_node_id, runtime_node_id;
  std::string id;
  std::optional<std::string> project_id;
  std::string title;
  AgentProvider provider = AgentProvider::Claude;
  std::optional<std::string> model, permission_mode, effort;
  std::optional<std::vector<std::string>> mcp_servers;
  std::optional<std::string> run_as_user;
  AgentWorkspaceKind workspace_kind = AgentWorkspaceKind::Dedicated;
  std::string workspace_dir;
  std::optional<std::string> session_id;
  std::string attachments_json = "[]";  // JSON array of attachments
  std::optional<Timestamp> read_at;
  std::optional<std::string> owner_json, factory_project_id, layout_slot;
  std::vector<std::string> report_tags;
  bool report_auto_deliver = false;
  std::optional<std::string> factory_json, team_json;
  bool accept_agent_messages = true;
  Timestamp created_at, updated_at;
  AgentActivity activity;  // derived from the transcript when loaded

  bool operator==(const AgentInfoRow&) const = default;
};

struct AgentSettingsRow {
  std::optional<std::string> pinned_node_id, model, permission_mode, effort;
  std::optional<std::vector<std::string>> mcp_servers;
  std::optional<std::string> run_as_user;
  bool accept_agent_messages = true;
};

struct NewAgent {
  std::string title;
  std::optional<std::string> project_id;
  AgentProvider provider = AgentProvider::Claude;
  AgentSettingsRow settings;
  AgentWorkspaceKind workspace_kind = AgentWorkspaceKind::Dedicated;
  std::string workspace_dir;
  std::optional<std::string> owner_json;
  std::optional<std::string> factory_project_id;
};

Result<AgentInfoRow> create_agent(Database& db, const NewAgent& agent);
Result<std::optional<AgentInfoRow>> load_agent(Database& db, std::string_view id);
// Newest update first, then by id.
Result<std::vector<AgentInfoRow>> load_all_agents(Database& db);
// Whether a row was deleted; the agent's cached activity state goes with it.
Result<bool> delete_agent(Database& db, std::string_view id);

Result<Timestamp> parse_agent_timestamp(std::string_view text, std::string_view column);
// The display name of a dedicated workspace folder, if it has one.
std::optional<std::string> agent_workspace_name(AgentWorkspaceKind kind, std::string_view folder);
// Moves the agent's updated_at forward to `at` (never back); a missing agent is an error.
Result<void> touch_agent_updated_at(Connection& c, std::string_view id, Timestamp at);

// ---- conversation index ----

struct AgentConversationRef {
  std::string agent_id, title;
  bool operator==(const AgentConversationRef&) const = default;
};
Result<std::optional<std::string>> get_agent_conversation_id(Database& db, std::string_view agent_id);
Result<std::set<std::string>> load_agent_conversation_ids(Database& db);
// Conversation id -> the agent that continues it.
Result<std::map<std::string, AgentConversationRef>> load_agent_conversations(Database& db);

// ---- transcripts ----

struct AgentHistoryCursor {
  std::int64_t seq = 0;
  std::string entry_id;
  bool operator==(const AgentHistoryCursor&) const = default;
};

struct TranscriptSince {
  std::vector<AgentTranscriptEntry> entries;
  std::optional<AgentHistoryCursor> cursor;
};

struct TranscriptTail {
  std::vector<AgentTranscriptEntry> entries;  // oldest first
  bool has_more = false;
};

// How the agent activity module follows stored lines: given its cached state for the
// agent, applies one entry and says whether it could follow. Without it, cached states are
// forgotten whenever a line is stored, so they are derived afresh.
using TranscriptApply = std::function<bool(std::shared_ptr<void>& state, const AgentTranscriptEntry& entry)>;
void set_transcript_apply(Database& db, TranscriptApply apply);

Result<AgentTranscriptEntry> append_agent_transcript_line(Database& db, std::string_view agent_id, std::string line);
Result<std::vector<AgentTranscriptEntry>> append_agent_transcript_lines(Database& db, std::string_view agent_id,
                                                                        std::vector<std::string> lines);
// Keeps the entry's id and time; false when the entry id is already stored.
Result<bool> insert_agent_transcript_entry(Database& db, std::string_view agent_id, const AgentTranscriptEntry& e);
Result<std::vector<AgentTranscriptEntry>> insert_agent_transcript_entries(
    Database& db, std::string_view agent_id, const std::vector<AgentTranscriptEntry>& entries);

// Reads, in transcript order (recorded_at, then entry id).
Result<std::vector<AgentTranscriptEntry>> load_agent_transcript(Database& db, std::string_view agent_id);
Result<std::vector<std::string>> load_agent_transcript_lines(Database& db, std::string_view agent_id);
// An agent's provider, which decides how its lines read, with its transcript lines in order;
// "agent {id} is gone" when it has no row.
struct AgentWithTranscript {
  AgentProvider provider = AgentProvider::Claude;
  std::vector<std::string> lines;
};
Result<AgentWithTranscript> load_agent_with_transcript(Database& db, const Uuid& agent_id);
Result<TranscriptSince> load_agent_transcript_since(Database& db, std::string_view agent_id,
                                                    const std::optional<AgentHistoryCursor>& cursor);
Result<TranscriptTail> load_agent_transcript_tail(Database& db, std::string_view agent_id, std::uint64_t limit);

Result<bool> insert_transcript_row(Connection& c, std::string_view agent_id, const AgentTranscriptEntry& e);
// Drops the agent's cached activity state; the next read rebuilds it from the transcript.
void forget_agent_activity(Database& db, std::string_view agent_id);
Result<std::vector<AgentTranscriptEntry>> query_transcript_entries(Connection& c, std::string_view agent_id);
Result<std::vector<AgentTranscriptEntry>> query_transcript_entries_after(Connection& c, std::string_view agent_id,
                                                                         std::int64_t row_id);

// Clears every agent's session id at start-up (the sessions they named are gone) and returns
// the ids of the agents that had one, so that turns the restart cut off can still be found.
Result<std::set<std::string>> clear_agent_session_ids(Database& db);

}  // namespace wendro::db
