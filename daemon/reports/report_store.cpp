#include "daemon/reports/report_store.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/db/general/report_deliveries.hpp"
#include "daemon/db/general/reports.hpp"
#include "daemon/reports/report_limits.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::reports {

namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::reports");
  return l;
}

std::optional<std::string> id_text(const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

Result<std::optional<Uuid>> parse_optional(const std::optional<std::string>& text, std::string_view what) {
  if (!text) return std::optional<Uuid>{};
  auto id = Uuid::parse(*text);
  if (!id) return failf("invalid report {} {}", what, *text);
  return std::optional<Uuid>(*id);
}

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

asio::awaitable<UpdateLock::Held> UpdateLock::acquire() {
  auto initiate = [this](auto handler) {
    asio::any_io_executor ex = asio::get_associated_executor(handler);
    Waiter waiter{ex, [h = std::move(handler)]() mutable { std::move(h)(); }};
    {
      std::lock_guard guard(mutex_);
      if (held_) {
        waiters_.push_back(std::move(waiter));
        return;
      }
      held_ = true;
    }
    asio::post(waiter.executor, std::move(waiter.resume));
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate, asio::use_awaitable);
  co_return Held(this);
}

void UpdateLock::release() {
  Waiter next;
  {
    std::lock_guard guard(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // The lock passes to the first waiter without being free in between.
  asio::post(next.executor, std::move(next.resume));
}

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
  return r;
}

db::ReportFilter row_filter(const ReportFilter& f) {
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
  return out;
}

ReportStore::ReportStore(db::DatabaseHandle db, std::filesystem::path attachments_root, asio::thread_pool& blocking,
                         StagedUploads uploads)
    : db_(std::move(db)), root_(std::move(attachments_root)), blocking_(&blocking), uploads_(std::move(uploads)) {}

void ReportStore::set_node_id(std::optional<Uuid> id) {
  std::lock_guard guard(node_mutex_);
  if (node_set_) return;
  node_set_ = true;
  node_id_ = id;
}

std::optional<Uuid> ReportStore::node_id() const {
  std::lock_guard guard(node_mutex_);
  return node_id_;
}

asio::awaitable<Result<Report>> ReportStore::get_report(const Uuid& id) const {
  std::string key = id.to_string();
  auto load = [key](db::Database& d) { return db::load_report(d, key); };
  auto row = co_await run_db(std::move(load));
  if (!row) co_return std::unexpected(std::move(row.error()));
  if (!*row) co_return failf("report {} not found", key);
  auto report = report_from_row(**row);
  if (!report) co_return report;
  report->node_id = node_id();
  std::vector<Report> one;
  one.push_back(std::move(*report));
  auto filled = co_await attach_report_deliveries(std::move(one));
  co_return std::move(filled.front());
}

asio::awaitable<std::vector<Report>> ReportStore::attach_report_deliveries(std::vector<Report> reports) const {
  if (reports.empty()) co_return reports;
  std::vector<std::string> ids;
  for (const auto& r : reports) ids.push_back(r.id.to_string());
  using Agents = std::vector<std::vector<Uuid>>;
  auto read = [ids](db::Database& d) -> Result<Agents> {
    Agents out;
    for (const auto& id : ids) {
      auto rows = db::deliveries_for_report(d, id);
      if (!rows) return std::unexpected(std::move(rows.error()));
      std::vector<Uuid> posted;
      for (const auto& row : *rows) {
        if (row.state != ReportDeliveryState::Sent && row.state != ReportDeliveryState::Queued &&
            row.state != ReportDeliveryState::Delivered)
          continue;
        if (auto agent = Uuid::parse(row.agent_id)) posted.push_back(*agent);
      }
      out.push_back(std::move(posted));
    }
    return out;
  };
  auto agents = co_await run_db(std::move(read));
  if (!agents) {
    log().warn("could not read report deliveries", {kv("error", agents.error().to_string())});
    co_return reports;
  }
  for (std::size_t i = 0; i < reports.size(); ++i)
    if (!(*agents)[i].empty()) reports[i].posted_to = std::move((*agents)[i]);
  co_return reports;
}

asio::awaitable<Result<Report>> ReportStore::save_report(Report report) const {
  db::ReportRow row = report_row(report);
  auto save = [row = std::move(row)](db::Database& d) { return db::save_report(d, row); };
  auto saved = co_await run_db(std::move(save));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return report;
}

asio::awaitable<Result<ReportStore::Listing>> ReportStore::query_reports(const ReportFilter& filter,
                                                                         std::optional<Timestamp> before,
                                                                         std::uint32_t limit) const {
  const std::uint32_t effective = limit == 0 ? 1 : std::min(limit, kMaxListedReports);
  std::optional<std::int64_t> before_ms;
  if (before) before_ms = before->unix_ms();
  const auto node = node_id();
  const bool local = !filter.node_id || (node && *node == *filter.node_id);
  db::ReportFilter rows_filter = row_filter(filter);
  using Rows = std::pair<std::vector<db::ReportRow>, std::uint32_t>;
  auto query = [=](db::Database& d) -> Result<Rows> {
    Rows out;
    if (local) {
      auto rows = db::load_reports(d, rows_filter, before_ms, effective);
      if (!rows) return std::unexpected(std::move(rows.error()));
      out.first = std::move(*rows);
    }
    auto unread = db::count_unread_reports(d);
    if (!unread) return std::unexpected(std::move(unread.error()));
    out.second = *unread;
    return out;
  };
  auto got = co_await run_db(std::move(query));
  if (!got) co_return std::unexpected(std::move(got.error()));
  std::vector<Report> reports;
  for (const auto& row : got->first) {
    auto r = report_from_row(row);
    if (!r) co_return std::unexpected(std::move(r.error()));
    r->node_id = node;
    reports.push_back(std::move(*r));
  }
  auto filled = co_await attach_report_deliveries(std::move(reports));
  Listing listing{std::move(filled), got->second};
  co_return listing;
}

asio::awaitable<Result<std::vector<std::string>>> ReportStore::distinct_report_tags() const {
  auto load = [](db::Database& d) { return db::load_report_tags(d); };
  auto tags = co_await run_db(std::move(load));
  co_return tags;
}

asio::awaitable<Result<Report>> ReportStore::apply_report_state(const Uuid& id, StateChange change) {
  auto held = co_await lock_.acquire();
  auto report = co_await get_report(id);
  if (!report) co_return report;
  if (change.tags) {
    auto checked = check_report_tags(*change.tags);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    report->tags = std::move(*checked);
  }
  if (change.agent_id) report->agent_id = change.agent_id;
  if (change.read) report->read = *change.read;
  if (change.pinned) report->pinned = *change.pinned;
  if (change.archived) {
    report->archived = *change.archived;
    if (*change.archived) report->read = true;
  }
  auto saved = co_await save_report(std::move(*report));
  if (!saved) co_return saved;
  publish_upserted(*saved);
  co_return saved;
}

asio::awaitable<void> ReportStore::remove_report_attachments(const Uuid& id) const {
  std::filesystem::path folder = root_ / id.to_string();
  auto remove = [folder]() -> std::string {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) return {};
    std::filesystem::remove_all(folder, ec);
    return ec ? ec.message() : std::string{};
  };
  std::string failure = co_await run_blocking(*blocking_, std::move(remove));
  if (!failure.empty())
    log().warn("failed to remove report attachments", {kv("report_id", id.to_string()), kv("error", failure)});
}

void ReportStore::publish_upserted(const Report& report) const { publish(ReportChange{ReportChange::Upserted{report}}); }

void ReportStore::publish(ReportChange change) const { changes_.send(std::move(change)); }

}  // namespace wendro::daemon::reports
