// The report's row form and back, declared in report_store.hpp.
#include "daemon/reports/store.hpp"

#include <string_view>

#include "daemon/db/general/reports.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::reports {

namespace {

std::optional<std::string> id_text(const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

// Keeps a missing id apart from a bad one: no text is a success holding nothing, while "x" as a
// run id fails with "invalid report run id x".
Result<std::optional<Uuid>> parse_optional(const std::optional<std::string>& text, std::string_view what) {
  if (!text) return std::optional<Uuid>{};
  auto id = Uuid::parse(*text);
  if (!id) return failf("invalid report {} {}", what, *text);
  return std::optional<Uuid>(*id);
}

// Info leaves the switch for the shared return, so a value outside the enum also becomes Info;
// with no default, a compiler that checks switches can point out a new level.
db::ReportLevel row_level(ReportLevel l) {
  switch (l) {
    case ReportLevel::Success: return db::ReportLevel::Success;
    case ReportLevel::Warning: return db::ReportLevel::Warning;
    case ReportLevel::Error: return db::ReportLevel::Error;
    case ReportLevel::Info: break;
  }
  return db::ReportLevel::Info;
}

ReportLevel level_of(db::ReportLevel l) {
  switch (l) {
    case db::ReportLevel::Success: return ReportLevel::Success;
    case db::ReportLevel::Warning: return ReportLevel::Warning;
    case db::ReportLevel::Error: return ReportLevel::Error;
    case db::ReportLevel::Info: break;
  }
  return ReportLevel::Info;
}

}  // namespace

// The node id and `posted_to` are not written to the row: the store sets the first after loading
// and fills the second from the deliveries.
db::ReportRow report_row(const Report& r) {
  db::ReportRow row;
  row.id = r.id.to_string();
  row.project_id = id_text(r.project_id);
  row.task_id = id_text(r.task_id);
  row.task_name = r.task_name;
  row.run_id = id_text(r.run_id);
  row.session_id = id_text(r.session_id);
  row.source = r.source == ReportSource::System ? db::ReportSource::System : db::ReportSource::Agent;
  row.level = row_level(r.level);
  row.title = r.title;
  row.body = r.body;
  json::Array attachments;
  for (const auto& a : r.attachments) attachments.push_back(rec::to_value(a));
  row.attachments = json::Value(std::move(attachments));
  row.created_at = r.created_at;
  row.updated_at = r.updated_at;
  row.read = r.read;
  row.pinned = r.pinned;
  row.tags = r.tags;
  row.archived = r.archived;
  row.agent_id = id_text(r.agent_id);
  row.agent = r.agent;
  row.account = r.account;
  return row;
}

Result<Report> report_from_row(const db::ReportRow& row) {
  Report r;
  auto id = Uuid::parse(row.id);
  if (!id) return failf("invalid report id {}", row.id);
  r.id = *id;
  auto project = parse_optional(row.project_id, "project id");
  auto task = parse_optional(row.task_id, "task id");
  auto run = parse_optional(row.run_id, "run id");
  auto session = parse_optional(row.session_id, "session id");
  auto agent_id = parse_optional(row.agent_id, "agent id");
  // All five are parsed before this, and the first bad one in this order is the error; the
  // dereferences below rely on the check.
  for (auto* part : {&project, &task, &run, &session, &agent_id})
    if (!*part) return std::unexpected(std::move(part->error()));
  r.project_id = *project;
  r.task_id = *task;
  r.run_id = *run;
  r.session_id = *session;
  r.agent_id = *agent_id;
  r.task_name = row.task_name;
  r.source = row.source == db::ReportSource::System ? ReportSource::System : ReportSource::Agent;
  r.level = level_of(row.level);
  r.title = row.title;
  r.body = row.body;
  // A value that is not an array reads as no attachments, but one bad element in an array fails
  // the whole report.
  if (row.attachments.is_array())
    for (const auto& a : row.attachments.as_array()) {
      auto attachment = rec::read<ReportAttachment>(a);
      if (!attachment) return std::unexpected(std::move(attachment.error()).context("invalid report attachments"));
      r.attachments.push_back(std::move(*attachment));
    }
  r.created_at = row.created_at;
  r.updated_at = row.updated_at;
  r.read = row.read;
  r.pinned = row.pinned;
  r.tags = row.tags;
  r.archived = row.archived;
  r.agent = row.agent;
  r.account = row.account;
  return r;
}

// Both sides fall back to the daemon's account before the comparison. With daemon account "svc", a
// report with no account matches "", "svc" and "SVC", but not "build".
bool report_is_accounts(const Report& report, std::string_view account, std::string_view daemon_account) {
  const std::string_view recorded = report.account && !report.account->empty() ? std::string_view(*report.account)
                                                                              : daemon_account;
  return text::iequals_ascii(recorded, account.empty() ? daemon_account : account);
}

// The filter's node id has no place in the result, so callers compare it with the local node
// themselves.
db::ReportFilter row_filter(const ReportFilter& f, std::string_view daemon_account) {
  db::ReportFilter out;
  out.task_id = id_text(f.task_id);
  out.project_id = id_text(f.project_id);
  for (auto l : f.levels) out.levels.push_back(row_level(l));
  if (f.source) out.source = *f.source == ReportSource::System ? db::ReportSource::System : db::ReportSource::Agent;
  out.tag = f.tag;
  out.query = f.query;
  if (f.since) out.since_ms = f.since->unix_ms();
  out.unread_only = f.unread_only;
  out.pinned_only = f.pinned_only;
  out.archived = f.archived;
  if (f.account) {
    // An empty account becomes the daemon's here, so that the next line compares the resolved
    // name. For daemon "svc", filters "" and "SVC" both set `unrecorded_account`; with an empty
    // daemon account it is false.
    out.account = f.account->empty() ? std::string(daemon_account) : *f.account;
    out.unrecorded_account = !daemon_account.empty() && text::iequals_ascii(*out.account, daemon_account);
  }
  return out;
}

}  // namespace wendro::daemon::reports
