#pragma once
// Row readers of the table modules that keep their records column by column: agent
// documents, agent messages, watch tokens, reports and report deliveries, time entries.
// Each reads a result row strictly and turns it into the row's record.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "protocol/agent_config/agent_docs.hpp"
#include "protocol/report/report.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

struct AgentDocRow {
  std::string id;
  std::optional<std::string> project_id;  // project scope when set, else user scope
  std::string shared;
  std::string targets_json;  // JSON array of targets
  Timestamp created_at, updated_at;
};
// A document's scope from its scope_kind and project_id columns; a user-scope row's project
// id is ignored.
Result<AgentDocScope> agent_doc_scope_from_row(std::string_view scope_kind, const std::optional<std::string>& project_id);
// Columns id, scope_kind, project_id, shared, targets, created_at, updated_at.
Result<AgentDocRow> read_agent_doc_row(const Statement& st);

struct WaitingAgentMessage {
  std::string id, to_agent_id, from_agent_id, from_title;
  std::uint32_t hops = 0;
  std::string text;
  Timestamp created_at;
};
// Columns id, to_agent_id, from_agent_id, from_title, hops, text, created_at.
Result<WaitingAgentMessage> read_agent_message_row(const Statement& st);
Result<std::string> read_idle_watcher_row(const Statement& st);
Result<std::string> read_message_target_row(const Statement& st);

struct WatchTokenRow {
  std::string id, label;
  std::vector<std::string> scopes;  // "read", "act", "message", "terminal"
  Timestamp created_at;
  std::optional<Timestamp> expires_at, last_used_at, revoked_at;
};
// Columns id, label, scopes, created_at, expires_at, last_used_at, revoked_at.
Result<WatchTokenRow> read_watch_token_row(const Statement& st);

// Column 0 of every row as text; unreadable rows are left out and a stepping failure ends
// the list.
std::vector<std::string> collect_session_ids(Statement& st);

enum class ReportLevel { Info, Success, Warning, Error };
enum class ReportSource { Agent, System };
// "info", "success", "warning" or "error", as the level column holds it.
const char* report_level_name(ReportLevel l);

struct ReportFilter {
  std::optional<std::string> task_id, project_id;
  std::vector<ReportLevel> levels;
  std::optional<ReportSource> source;
  std::optional<std::string> tag, query;
  std::optional<std::int64_t> since_ms;
  bool unread_only = false, pinned_only = false, archived = false;
  // Only the rows of this account (ASCII case ignored); with `unrecorded_account` also the rows
  // that name none (stored before accounts were recorded: the daemon's own).
  std::optional<std::string> account;
  bool unrecorded_account = false;
};

using SqlParam = std::variant<std::string, std::int64_t>;
struct FilterClause {
  std::string where;  // made only of fixed fragments and numbered placeholders
  std::vector<SqlParam> params;
};
FilterClause report_filter_clause(const ReportFilter& filter, const std::optional<std::int64_t>& before_ms);

struct ReportRow {
  std::string id;
  std::optional<std::string> project_id, task_id, task_name, run_id, session_id;
  ReportSource source = ReportSource::Agent;
  ReportLevel level = ReportLevel::Info;
  std::string title, body;
  json::Value attachments;  // array
  Timestamp created_at, updated_at;
  bool read = false, pinned = false;
  std::vector<std::string> tags;
  bool archived = false;
  std::optional<std::string> agent_id;
  std::optional<ReportAgent> agent;
  std::optional<std::string> account;
};
// The 20 report columns in their table order.
Result<ReportRow> read_report_row(const Statement& st);


struct ReportDeliveryRow {
  std::string report_id, agent_id;
  std::optional<std::string> report_node_id;
  ReportDeliveryState state = ReportDeliveryState::Pending;
  std::string title, text;
  Timestamp due_at;
  std::uint32_t attempts = 0;
  Timestamp created_at;
};
// A delivery's id column as a UUID in canonical form ("invalid report delivery {label}").
Result<std::string> parse_delivery_uuid(std::string_view text, std::string_view label);
// The nine delivery columns in their table order.
Result<ReportDeliveryRow> read_report_delivery_row(const Statement& st);
// Column 0, an agent id, of "SELECT DISTINCT agent_id FROM report_deliveries WHERE state = 'queued'".
Result<std::string> read_queued_agent_row(const Statement& st);

// Column 0 of every row parsed as a time entry's JSON ("invalid time entry JSON").
Result<std::vector<json::Value>> load_time_entries(Database& db, Sql sql);
Result<std::vector<json::Value>> load_time_entries_with(Database& db, Sql sql, const std::vector<SqlParam>& params);

}  // namespace wendro::db
