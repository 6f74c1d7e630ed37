/*
 * Reads rows of agent documents, agent messages, watch tokens, reports and report deliveries into
 * structs, and builds the WHERE clause that selects reports. The readers take columns by fixed
 * position, so a query must select them in the order its reader expects. Agent document, message
 * and delivery rows fail on the first bad value, while watch token and report rows can replace
 * some bad values with a fallback and still be returned. Time entries stay JSON values and are
 * read through query_records on the writer's slot.
 */
#include "daemon/db/engine/tables/row_readers.hpp"

#include <algorithm>

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/tables/record_rows.hpp"
#include "daemon/db/engine/tables/report_table.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/watch/watch_token.hpp"
#include "util/text/case_map.hpp"

namespace wendro::db {

namespace {

// Gives checks that have no error of their own a cause with a context over it, in the shape of the
// errors passed up from other readers.
std::unexpected<Error> because(const char* cause, std::string context) {
  return std::unexpected(Error(cause).context(std::move(context)));
}

// Milliseconds since the epoch, or none when out of the range of the time type.
std::optional<Timestamp> from_millis(std::int64_t ms) {
  constexpr std::int64_t kMax = 253402300799999;  // 9999-12-31T23:59:59.999Z
  constexpr std::int64_t kMin = -62135596800000;  // 0001-01-01T00:00:00Z
  // Both limits belong to the range: 253402300799999 gives a time, 253402300800000 gives none.
  if (ms > kMax || ms < kMin) return std::nullopt;
  return Timestamp::from_unix_ms(ms);
}

// Strips six ASCII white space characters and nothing else, so a UTF-8 no-break space stays. Text
// made only of white space becomes empty, which report_filter_clause takes as no filter.
std::string trim(std::string_view s) {
  auto is_space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

Result<std::vector<json::Value>> time_entries(Database& db, Sql sql, const std::vector<SqlParam>& params) {
  return query_records(db.writer(), sql, "invalid time entry JSON", [&](Statement& st) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers parameters from 1, so params[0] is bound to ?1.
      int n = static_cast<int>(i + 1);
      std::visit([&](const auto& v) { st.bind(n, v); }, params[i]);
    }
  });
}

}  // namespace

// A "user" row ignores whatever project_id holds; a "project" row needs one that parses as a UUID.
// Another kind is an error, so a row is not given a scope it does not state.
Result<AgentDocScope> agent_doc_scope_from_row(std::string_view scope_kind, const std::optional<std::string>& project_id) {
  if (scope_kind == "user") return AgentDocScope{AgentDocScope::User{}};
  if (scope_kind != "project") return failf("unknown agent doc scope '{}'", scope_kind);
  if (!project_id) return fail("project-scope agent doc missing project_id");
  auto id = Uuid::parse(*project_id);
  if (!id) return std::unexpected(uuid_parse_error(id.error()).context("invalid project_id"));
  return AgentDocScope{AgentDocScope::Project{*id}};
}

Result<AgentDocRow> read_agent_doc_row(const Statement& st) {
  auto id = st.text(0), scope = st.text(1), shared = st.text(3), targets = st.text(4), created = st.text(5),
       updated = st.text(6);
  auto project = st.opt_text(2);
  // All seven columns are already read, but their results are checked in column order, so the
  // error returned is that of the lowest unreadable column.
  for (auto* r : {&id, &scope}) if (!*r) return std::unexpected(r->error());
  if (!project) return std::unexpected(project.error());
  for (auto* r : {&shared, &targets, &created, &updated}) if (!*r) return std::unexpected(r->error());
  auto parsed = json::parse(*targets);
  // Each target must have a string "key": [{"key":"a"}] passes and [{"key":1}] does not. An empty
  // array passes, because all_of holds for no elements.
  bool targets_ok = parsed && parsed->is_array() &&
                    std::all_of(parsed->as_array().begin(), parsed->as_array().end(), [](const json::Value& t) {
                      const json::Value* key = find_member(t, "key");
                      return key && key->is_string();
                    });
  if (!targets_ok) return because("expected value", "invalid agent doc targets JSON");
  AgentDocRow r;
  auto canonical = stored_uuid(*id, "invalid agent doc id");
  if (!canonical) return std::unexpected(canonical.error());
  r.id = *canonical;
  auto doc_scope = agent_doc_scope_from_row(*scope, *project);
  if (!doc_scope) return std::unexpected(doc_scope.error());
  // Only a project scope sets project_id, and it does so from the parsed UUID rather than from the
  // column's text.
  if (const auto* in_project = std::get_if<AgentDocScope::Project>(&doc_scope->v))
    r.project_id = in_project->project_id.to_string();
  auto c = stored_time(*created, "invalid created_at");
  if (!c) return std::unexpected(c.error());
  auto u = stored_time(*updated, "invalid updated_at");
  if (!u) return std::unexpected(u.error());
  r.created_at = *c;
  r.updated_at = *u;
  r.shared = std::move(*shared);
  // The parsed targets served only as a check; the row keeps the stored text unchanged.
  r.targets_json = std::move(*targets);
  return r;
}

Result<WaitingAgentMessage> read_agent_message_row(const Statement& st) {
  WaitingAgentMessage m;
  // Maps column numbers to text destinations. Slot 4 stays null because that column is the integer
  // hops, and slot 6 gets a local string, as the time must be parsed before it is stored.
  std::string* texts[7] = {&m.id, &m.to_agent_id, &m.from_agent_id, &m.from_title, nullptr, &m.text, nullptr};
  std::string created;
  texts[6] = &created;
  for (int i = 0; i < 7; ++i) {
    if (i == 4) {
      auto hops = st.integer(4);
      if (!hops) return std::unexpected(hops.error());
      // Keeps the cast to 32 bits exact: 4294967295 is accepted, while -1 and 4294967296 are
      // errors.
      if (*hops < 0 || *hops > 0xFFFFFFFFll) return failf("integral value ({}) out of range for column 4", *hops);
      m.hops = static_cast<std::uint32_t>(*hops);
      continue;
    }
    auto v = st.text(i);
    if (!v) return std::unexpected(v.error());
    *texts[i] = std::move(*v);
  }
  // The ids are checked only after every column has been read, so an unreadable column is reported
  // ahead of a malformed id. Each field is then overwritten with the form stored_uuid returns.
  for (auto [field, message] : {std::pair{&m.id, "invalid agent message id"},
                                {&m.to_agent_id, "invalid agent message target"},
                                {&m.from_agent_id, "invalid agent message sender"}}) {
    auto c = stored_uuid(*field, message);
    if (!c) return std::unexpected(c.error());
    *field = *c;
  }
  auto t = stored_time(created, "invalid agent message time");
  if (!t) return std::unexpected(t.error());
  m.created_at = *t;
  return m;
}

Result<std::string> read_idle_watcher_row(const Statement& st) {
  auto v = st.text(0);
  if (!v) return std::unexpected(v.error());
  return stored_uuid(*v, "invalid agent message watcher");
}

Result<std::string> read_message_target_row(const Statement& st) {
  auto v = st.text(0);
  if (!v) return std::unexpected(v.error());
  return stored_uuid(*v, "invalid agent message target");
}

// Columns are id, label, scopes, creation, expiry, last use and revocation, the times in
// milliseconds. An unreadable column fails the row, but a scopes text that does not parse does
// not.
Result<WatchTokenRow> read_watch_token_row(const Statement& st) {
  WatchTokenRow w;
  auto id = st.text(0), label = st.text(1), scopes = st.text(2);
  auto created = st.integer(3);
  auto expires = st.opt_integer(4), used = st.opt_integer(5), revoked = st.opt_integer(6);
  for (auto* r : {&id, &label, &scopes}) if (!*r) return std::unexpected(r->error());
  if (!created) return std::unexpected(created.error());
  for (auto* r : {&expires, &used, &revoked}) if (!*r) return std::unexpected(r->error());
  w.id = std::move(*id);
  w.label = std::move(*label);
  // The scopes are taken all together or not at all: one known name beside one unknown name leaves
  // w.scopes empty, so a token does not end up with part of its list.
  if (auto list = string_array(*scopes);
      list && std::all_of(list->begin(), list->end(),
                          [](const std::string& s) { return rec::enum_from_name<WatchScope>(s).has_value(); }))
    w.scopes = std::move(*list);
  w.created_at = from_millis(*created).value_or(Timestamp());
  if (*expires) w.expires_at = from_millis(**expires);
  if (*used) w.last_used_at = from_millis(**used);
  if (*revoked) w.revoked_at = from_millis(**revoked);
  return w;
}

// Has no way to report a failure: a failing step ends the list with the ids gathered so far, and a
// row whose id cannot be read is passed over.
std::vector<std::string> collect_session_ids(Statement& st) {
  std::vector<std::string> out;
  for (;;) {
    auto more = st.step();
    if (!more || !*more) break;
    if (auto id = st.text(0)) out.push_back(std::move(*id));
  }
  return out;
}

// These names are the stored form of a level: the reports table writes them and reads them back,
// and report_filter_clause compares against them. Changing one would make existing rows read as an
// unknown level, which falls back to Info.
const char* report_level_name(ReportLevel l) {
  switch (l) {
    case ReportLevel::Info: return "info";
    case ReportLevel::Success: return "success";
    case ReportLevel::Warning: return "warning";
    case ReportLevel::Error: return "error";
  }
  return "info";
}

// Builds the condition and its values side by side; the caller must bind params[0] to ?1,
// params[1] to ?2 and so on. A task id with the levels Warning and Error gives "1 = 1 AND task_id
// = ?1 AND level IN (?2, ?3) AND archived = 0" and three values.
FilterClause report_filter_clause(const ReportFilter& f, const std::optional<std::int64_t>& before_ms) {
  FilterClause out;
  std::vector<std::string> parts{"1 = 1"};
  // The number is the list's size after the push, so it always names the value just added. Filter
  // values enter the SQL only through here, never as part of its text.
  auto placeholder = [&](SqlParam p) {
    out.params.push_back(std::move(p));
    return fmt::format("?{}", out.params.size());
  };
  if (f.task_id) parts.push_back("task_id = " + placeholder(*f.task_id));
  if (f.project_id) parts.push_back("project_id = " + placeholder(*f.project_id));
  // No levels means no limit on the level.
  if (!f.levels.empty()) {
    std::string in;
    for (ReportLevel l : f.levels) in += (in.empty() ? "" : ", ") + placeholder(std::string(report_level_name(l)));
    parts.push_back("level IN (" + in + ")");
  }
  if (f.source) parts.push_back("source = " + placeholder(std::string(*f.source == ReportSource::System ? "system" : "agent")));
  if (f.tag) {
    // Only the filter's tag is lower-cased, so a match relies on the stored tag being in lower
    // case. The comparison is with a whole tag, not a part of one.
    std::string tag = text::unicode_lower(trim(*f.tag));
    if (!tag.empty())
      parts.push_back("EXISTS (SELECT 1 FROM json_each(reports.tags) WHERE json_each.value = " + placeholder(tag) + ")");
  }
  if (f.query) {
    std::string q = trim(*f.query);
    if (!q.empty()) {
      std::string pattern = "%";
      for (char c : q) {
        // Escapes the LIKE wildcards and the escape character itself, so they match literally: the
        // query 50%_a becomes the pattern %50\%\_a%.
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
      }
      pattern += '%';
      // One parameter serves all four comparisons, since a numbered placeholder may be repeated.
      // Calling placeholder again for each would only add copies of the pattern.
      std::string p = placeholder(pattern);
      parts.push_back("(title LIKE " + p + " ESCAPE '\\' OR body LIKE " + p + " ESCAPE '\\' OR IFNULL(task_name, '') LIKE " +
                      p + " ESCAPE '\\' OR tags LIKE " + p + " ESCAPE '\\')");
    }
  }
  if (f.since_ms) parts.push_back("created_at_ms >= " + placeholder(*f.since_ms));
  if (f.unread_only) parts.push_back("read = 0");
  if (f.pinned_only) parts.push_back("pinned = 1");
  if (f.account) {
    const std::string p = placeholder(*f.account);
    // Rows with a NULL account need their own test, because `=` is not true for NULL. NOCASE
    // ignores case for ASCII letters only.
    parts.push_back(f.unrecorded_account ? "(account = " + p + " COLLATE NOCASE OR account IS NULL)"
                                         : "account = " + p + " COLLATE NOCASE");
  }
  // This condition is always present, so one filter selects either archived reports or the others,
  // not both.
  parts.push_back(f.archived ? "archived = 1" : "archived = 0");
  // The upper limit is exclusive and since_ms is inclusive: since 1000 and before 2000 selects
  // 1000 to 1999. Passing the oldest time already shown therefore does not repeat that report.
  if (before_ms) parts.push_back("created_at_ms < " + placeholder(*before_ms));
  for (std::size_t i = 0; i < parts.size(); ++i) out.where += (i ? " AND " : "") + parts[i];
  return out;
}

Result<ReportRow> read_report_row(const Statement& st) {
  ReportRow r;
  RowDamage damage;
  // An unreadable column ends the read with its error. Damaged values are collected in `damage`
  // instead, leave their fallback in `r`, and are reported before the row is returned.
  if (auto read = read_row(st, kReportTable, r, damage); !read) return std::unexpected(std::move(read.error()));
  if (!damage.values.empty()) report_damage(logger(kDbTarget), kReportTable.name, st, damage);
  return r;
}

// The label completes the error text: "agent id" gives "invalid report delivery agent id".
Result<std::string> parse_delivery_uuid(std::string_view text, std::string_view label) {
  return stored_uuid(text, fmt::format("invalid report delivery {}", label));
}

Result<std::string> read_queued_agent_row(const Statement& st) {
  auto text = st.text(0);
  if (!text) return std::unexpected(text.error());
  return parse_delivery_uuid(*text, "agent id");
}

Result<ReportDeliveryRow> read_report_delivery_row(const Statement& st) {
  auto report = st.text(0), agent = st.text(1);
  auto node = st.opt_text(2);
  auto state = st.text(3), title = st.text(4), text = st.text(5);
  auto due = st.integer(6), attempts = st.integer(7), created = st.integer(8);
  // The checks follow column order, 0 to 8, so the first unreadable column is the one reported.
  // They must all pass before the values are dereferenced below.
  for (auto* x : {&report, &agent}) if (!*x) return std::unexpected(x->error());
  if (!node) return std::unexpected(node.error());
  for (auto* x : {&state, &title, &text}) if (!*x) return std::unexpected(x->error());
  for (auto* x : {&due, &attempts, &created}) if (!*x) return std::unexpected(x->error());
  if (*attempts < 0 || *attempts > 0xFFFFFFFFll) return failf("integral value ({}) out of range for column 7", *attempts);
  ReportDeliveryRow d;
  auto r = parse_delivery_uuid(*report, "report id");
  if (!r) return std::unexpected(r.error());
  auto a = parse_delivery_uuid(*agent, "agent id");
  if (!a) return std::unexpected(a.error());
  d.report_id = *r;
  d.agent_id = *a;
  // A NULL node leaves report_node_id as it was constructed, but a node that is present must be a
  // UUID or the row fails.
  if (*node) {
    auto n = parse_delivery_uuid(**node, "node id");
    if (!n) return std::unexpected(n.error());
    d.report_node_id = *n;
  }
  auto s = rec::enum_from_name<ReportDeliveryState>(*state);
  if (!s) return fail("invalid report delivery state " + *state);
  d.state = *s;
  // Unlike the creation time of a watch token, a time out of range here has no fallback: the row
  // fails and the error names the number.
  auto due_at = from_millis(*due);
  if (!due_at) return failf("invalid delivery time {}", *due);
  auto created_at = from_millis(*created);
  if (!created_at) return failf("invalid delivery time {}", *created);
  d.due_at = *due_at;
  d.created_at = *created_at;
  d.title = std::move(*title);
  d.text = std::move(*text);
  d.attempts = static_cast<std::uint32_t>(*attempts);
  return d;
}

Result<std::vector<json::Value>> load_time_entries(Database& db, Sql sql) { return time_entries(db, sql, {}); }

// The values are bound in list order from ?1, so they can be the params of a FilterClause or any
// list numbered the same way.
Result<std::vector<json::Value>> load_time_entries_with(Database& db, Sql sql, const std::vector<SqlParam>& params) {
  return time_entries(db, sql, params);
}

}  // namespace wendro::db
