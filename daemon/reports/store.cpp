/*
 * Loads, saves and lists reports, and puts changes to them in order. A read turns rows into
 * reports, adds the local node id and then the agents each was posted to. A change takes the
 * `UpdateLock`, loads, edits, saves and publishes; `save_report` neither locks nor publishes, so
 * its callers must do both around it. The values wired in at start-up sit behind `node_mutex_`,
 * which is separate from that lock and held just for the copy or assignment.
 */
#include "daemon/reports/store.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/db/general/report_deliveries.hpp"
#include "daemon/db/general/reports.hpp"
#include "daemon/reports/limits.hpp"

namespace wendro::daemon::reports {

namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::reports");
  return l;
}

}  // namespace

// Wraps the wait in an asio operation whose handler resumes this coroutine. A free lock is taken
// at once and the handler posted; otherwise it queues until `release` posts it. If A holds and B,
// then C, wait, A's release resumes B with `held_` still true, B's resumes C, and C's clears it.
asio::awaitable<UpdateLock::Held> UpdateLock::acquire() {
  auto initiate = [this](auto handler) {
    // Read before the handler is moved into the waiter, and kept so that `release`, which may run
    // on another executor, can resume the coroutine on its own.
    asio::any_io_executor ex = asio::get_associated_executor(handler);
    Waiter waiter{ex, [h = std::move(handler)]() mutable { std::move(h)(); }};
    {
      // Check and queueing share one critical section; otherwise a release between them could find
      // no waiter and leave this one queued for good.
      std::lock_guard guard(mutex_);
      if (held_) {
        waiters_.push_back(std::move(waiter));
        return;
      }
      held_ = true;
    }
    // Posted, not called, because an asio handler must not run from inside the function that
    // starts its operation.
    asio::post(waiter.executor, std::move(waiter.resume));
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate, asio::use_awaitable);
  co_return Held(this);
}

void UpdateLock::release() {
  // Declared outside the guarded block so that the post happens after `mutex_` is free.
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

// The pool is kept as a pointer, so it must outlive the store.
ReportStore::ReportStore(db::DatabaseHandle db, std::filesystem::path attachments_root, asio::thread_pool& blocking,
                         StagedUploads uploads)
    : db_(std::move(db)), root_(std::move(attachments_root)), blocking_(&blocking), uploads_(std::move(uploads)) {}

std::shared_ptr<ReportStore> new_report_store(db::DatabaseHandle db, std::filesystem::path attachments_root,
                                              asio::thread_pool& blocking, StagedUploads uploads) {
  return std::make_shared<ReportStore>(std::move(db), std::move(attachments_root), blocking, std::move(uploads));
}

void ReportStore::set_local_node_id(std::optional<Uuid> id) {
  std::lock_guard guard(node_mutex_);
  // A separate flag, because no id is itself a value that can be set: after a first call with
  // none, a later id is still ignored.
  if (node_set_) return;
  node_set_ = true;
  node_id_ = id;
}

void ReportStore::set_session_replies(std::shared_ptr<const ReportSessions> sessions) {
  std::lock_guard guard(node_mutex_);
  session_replies_ = std::move(sessions);
}

// Returns a shared copy, so a caller can go on using the sessions after the mutex is released,
// even if they are replaced.
std::shared_ptr<const ReportSessions> ReportStore::session_replies() const {
  std::lock_guard guard(node_mutex_);
  return session_replies_;
}

void ReportStore::set_posting_sessions(std::shared_ptr<const PostingSessions> sessions) {
  std::lock_guard guard(node_mutex_);
  posting_sessions_ = std::move(sessions);
}

std::shared_ptr<const PostingSessions> ReportStore::posting_sessions() const {
  std::lock_guard guard(node_mutex_);
  return posting_sessions_;
}

void ReportStore::set_agent_starts(std::shared_ptr<const ReportAgentStarts> starts) {
  std::lock_guard guard(node_mutex_);
  agent_starts_ = std::move(starts);
}

std::shared_ptr<const ReportAgentStarts> ReportStore::agent_starts() const {
  std::lock_guard guard(node_mutex_);
  return agent_starts_;
}

std::optional<Uuid> ReportStore::local_node_id() const {
  std::lock_guard guard(node_mutex_);
  return node_id_;
}

void ReportStore::set_daemon_account(std::string account) {
  std::lock_guard guard(node_mutex_);
  daemon_account_ = std::move(account);
}

std::string ReportStore::daemon_account() const {
  std::lock_guard guard(node_mutex_);
  return daemon_account_;
}

Report stamp_local_node_id(const ReportStore& store, Report report) {
  report.node_id = store.local_node_id();
  return report;
}

bool report_is_local(const ReportStore& store, const Report& report) {
  if (!report.node_id) return true;
  const auto node = store.local_node_id();
  return node && *node == *report.node_id;
}

asio::awaitable<Result<Report>> ReportStore::get_report(const Uuid& id) const {
  std::string key = id.to_string();
  auto load = [key](db::Database& d) { return db::load_report(d, key); };
  auto row = co_await run_db(std::move(load));
  if (!row) co_return std::unexpected(std::move(row.error()));
  if (!*row) co_return failf("report {} not found", key);
  auto report = report_from_row(**row);
  if (!report) co_return report;
  *report = stamp_local_node_id(*this, std::move(*report));
  // The batch function returns as many reports as it was given, so `front` exists.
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
        // An agent id that does not parse is left out without failing the read.
        if (auto agent = Uuid::parse(row.agent_id)) posted.push_back(*agent);
      }
      // Pushed even when empty: the lists are matched to the reports by position below.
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
  // Returns the report it was given, not a reread one, so the node id and `posted_to`, which the
  // row lacks, reach whoever publishes it.
  co_return report;
}

asio::awaitable<Result<ReportStore::Listing>> ReportStore::query_reports(const ReportFilter& filter,
                                                                         std::optional<Timestamp> before,
                                                                         std::uint32_t limit) const {
  // 0 becomes 1, 50 stays 50 and 500 becomes 200.
  const std::uint32_t effective = limit == 0 ? 1 : std::min(limit, kMaxListedReports);
  std::optional<std::int64_t> before_ms;
  if (before) before_ms = before->unix_ms();
  const auto node = local_node_id();
  const bool local = !filter.node_id || (node && *node == *filter.node_id);
  db::ReportFilter rows_filter = row_filter(filter, daemon_account());
  using Rows = std::pair<std::vector<db::ReportRow>, std::uint32_t>;
  auto query = [=](db::Database& d) -> Result<Rows> {
    Rows out;
    if (local) {
      auto rows = db::load_reports(d, rows_filter, before_ms, effective);
      if (!rows) return std::unexpected(std::move(rows.error()));
      out.first = std::move(*rows);
    }
    // Takes neither `before_ms` nor the limit, so the count does not depend on the page, and it is
    // read even when the filter names another node and the list stays empty.
    auto unread = db::count_unread_reports(d, rows_filter);
    if (!unread) return std::unexpected(std::move(unread.error()));
    out.second = *unread;
    return out;
  };
  auto got = co_await run_db(std::move(query));
  if (!got) co_return std::unexpected(std::move(got.error()));
  std::vector<Report> reports;
  for (const auto& row : got->first) {
    auto r = report_from_row(row);
    // One unreadable row fails the whole listing.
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
  // Can set or replace the agent but not clear it, since an empty value means no change.
  if (change.agent_id) report->agent_id = change.agent_id;
  if (change.read) report->read = *change.read;
  if (change.pinned) report->pinned = *change.pinned;
  if (change.archived) {
    report->archived = *change.archived;
    // Comes after the `read` assignment, so archiving wins over a request that also says unread;
    // taking a report out of the archive leaves `read` alone.
    if (*change.archived) report->read = true;
  }
  auto saved = co_await save_report(std::move(*report));
  if (!saved) co_return saved;
  publish_report(*saved);
  co_return saved;
}

asio::awaitable<void> ReportStore::remove_report_attachments(const Uuid& id) const {
  std::filesystem::path folder = root_ / id.to_string();
  auto remove = [folder]() -> std::string {
    std::error_code ec;
    // Looks at the entry itself without following links, so a dangling link in the folder's place
    // is still removed.
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) return {};
    std::filesystem::remove_all(folder, ec);
    return ec ? ec.message() : std::string{};
  };
  std::string failure = co_await run_blocking(*blocking_, std::move(remove));
  if (!failure.empty())
    log().warn("failed to remove report attachments", {kv("report_id", id.to_string()), kv("error", failure)});
}

void ReportStore::publish_report(const Report& report) const { publish(ReportChange{ReportChange::Upserted{report}}); }

void ReportStore::publish(ReportChange change) const { changes_.send(std::move(change)); }

}  // namespace wendro::daemon::reports
