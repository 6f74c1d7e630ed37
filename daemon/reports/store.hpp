#pragma once
// The reports of this node: rows of the reports table, with their attachment files in a folder
// of their own per report under the data directory. Every database call runs on the blocking
// pool; read-modify-write changes take the store's update lock, so they never interleave; each
// change goes out on the change channel that client connections and agents' deliveries read.

#include <deque>
#include <filesystem>
#include <functional>
#include <utility>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/tables/row_readers.hpp"
#include "protocol/report/report.hpp"
#include "protocol/report/report_change.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::reports {

struct ReportSessions;   // daemon/reports/handlers/reply.hpp
struct PostingSessions;  // daemon/reports/posting_context.hpp
struct ReportAgentStarts;  // daemon/reports/handlers/continue_agent.hpp

inline constexpr std::uint32_t kMaxListedReports = 200;

// A staged upload as the attachment request takes it over.
struct StagedFile {
  Uuid upload_id;
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// What the store reaches outside its folder; the start-up wires the staged uploads in.
struct StagedUploads {
  std::function<Result<StagedFile>(const Uuid& upload_id)> resolve;  // none: attachments refused
  std::function<void(const StagedFile&)> remove;
};

// A mutex for coroutines, served in arrival order. A waiter resumes on its own executor, so
// the lock is bound to none.
class UpdateLock {
 public:
  class Held {
   public:
    explicit Held(UpdateLock* lock) : lock_(lock) {}
    Held(Held&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (lock_) lock_->release();
    }

   private:
    UpdateLock* lock_;
  };
  boost::asio::awaitable<Held> acquire();

 private:
  void release();
  std::mutex mutex_;
  bool held_ = false;
  struct Waiter {
    boost::asio::any_io_executor executor;
    std::move_only_function<void()> resume;
  };
  std::deque<Waiter> waiters_;
};

class ReportStore {
 public:
  ReportStore(db::DatabaseHandle db, std::filesystem::path attachments_root, boost::asio::thread_pool& blocking,
              StagedUploads uploads = {});

  const std::filesystem::path& attachments_root() const { return root_; }
  const Broadcast<ReportChange>& changes() const { return changes_; }
  boost::asio::thread_pool& blocking() const { return *blocking_; }
  const db::DatabaseHandle& database() const { return db_; }
  const StagedUploads& uploads() const { return uploads_; }
  UpdateLock& update_lock() { return lock_; }

  // What replies into live sessions need of this node's sessions; set once at start-up (none:
  // replies are refused as turned off).
  void set_session_replies(std::shared_ptr<const ReportSessions> sessions);
  std::shared_ptr<const ReportSessions> session_replies() const;
  // The live sessions a post reads its context from; set once at start-up (none: no session
  // is live here, and a poster's own OS account is still never kept).
  void set_posting_sessions(std::shared_ptr<const PostingSessions> sessions);
  std::shared_ptr<const PostingSessions> posting_sessions() const;
  // The agent engine's side of continuing a report in a new agent; set once at start-up (none:
  // no agent storage).
  void set_agent_starts(std::shared_ptr<const ReportAgentStarts> starts);
  std::shared_ptr<const ReportAgentStarts> agent_starts() const;

  // Set once, when the node's id is known; later calls are ignored.
  void set_local_node_id(std::optional<Uuid> id);
  std::optional<Uuid> local_node_id() const;
  // The OS account the daemon runs as, set at start-up: what the reports of the daemon's own
  // work (and those stored before accounts were recorded) count as. Empty: not known.
  void set_daemon_account(std::string account);
  std::string daemon_account() const;

  // Runs `call(db)` on the blocking pool; an exception is "report database task panicked".
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&, db::Database&>> run_db(F call) const;

  // Errors: "report {id} not found", the table's.
  boost::asio::awaitable<Result<Report>> get_report(const Uuid& id) const;
  // `posted_to` of each report from its deliveries that were sent, queued or delivered; a failed
  // read is logged and leaves the reports as they are.
  boost::asio::awaitable<std::vector<Report>> attach_report_deliveries(std::vector<Report> reports) const;
  boost::asio::awaitable<Result<Report>> save_report(Report report) const;
  struct Listing {
    std::vector<Report> reports;
    std::uint32_t unread_count = 0;
  };
  // Newest first, at most 200 (a limit of 0 gives 1); no rows for a filter naming another node.
  // The unread count is the whole node's, or the filter's account's when it names one.
  boost::asio::awaitable<Result<Listing>> query_reports(const ReportFilter& filter, std::optional<Timestamp> before,
                                                        std::uint32_t limit) const;
  boost::asio::awaitable<Result<std::vector<std::string>>> distinct_report_tags() const;
  struct StateChange {
    std::optional<bool> read, pinned, archived;
    std::optional<std::vector<std::string>> tags;
    std::optional<Uuid> agent_id;
  };
  // Under the update lock: read, change, save, publish. Archiving also marks read.
  boost::asio::awaitable<Result<Report>> apply_report_state(const Uuid& id, StateChange change);
  // Never fails: a missing folder is nothing, another failure a WARN.
  boost::asio::awaitable<void> remove_report_attachments(const Uuid& id) const;
  // A stored report to the connections that follow report changes (dropped when none does).
  void publish_report(const Report& report) const;
  void publish(ReportChange change) const;

 private:
  db::DatabaseHandle db_;
  std::filesystem::path root_;
  boost::asio::thread_pool* blocking_;
  StagedUploads uploads_;
  Broadcast<ReportChange> changes_{"report_changes", 64};
  mutable std::mutex node_mutex_;
  std::optional<Uuid> node_id_;
  bool node_set_ = false;
  std::string daemon_account_;
  std::shared_ptr<const ReportSessions> session_replies_;
  std::shared_ptr<const PostingSessions> posting_sessions_;
  std::shared_ptr<const ReportAgentStarts> agent_starts_;
  UpdateLock lock_;
};

// The store over the database and the report folder (attachments below it), with no subscriber
// on its change channel and no node id yet.
std::shared_ptr<ReportStore> new_report_store(db::DatabaseHandle db, std::filesystem::path attachments_root,
                                              boost::asio::thread_pool& blocking, StagedUploads uploads = {});

// The report with this node's id (none before the id is set, and on a standalone node).
Report stamp_local_node_id(const ReportStore& store, Report report);
// Whether the report was posted on this node: one without a node id always is; one with an id
// is when that id is this node's.
bool report_is_local(const ReportStore& store, const Report& report);

// Whether the report is the account's: its recorded account, or the daemon's own when it names
// none, is that account (ASCII case ignored; an empty account is the daemon's own).
bool report_is_accounts(const Report& report, std::string_view account, std::string_view daemon_account);

// The row form and back; a row whose ids do not parse is an error.
db::ReportRow report_row(const Report& report);
Result<Report> report_from_row(const db::ReportRow& row);
// A filter naming the daemon's own account also selects the rows that name none.
db::ReportFilter row_filter(const ReportFilter& filter, std::string_view daemon_account);

}  // namespace wendro::daemon::reports

#include "daemon/reports/store_impl.hpp"
