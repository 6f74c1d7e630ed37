// Posting a report and the pruning after it, declared in report_requests.hpp.
#include "daemon/reports/requests.hpp"

#include <optional>
#include <string>

#include "daemon/core/logging.hpp"
#include "daemon/db/general/reports.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/reports/attachment_requests.hpp"
#include "daemon/reports/limits.hpp"
#include "daemon/reports/notification.hpp"

namespace wendro::daemon::reports {

namespace asio = boost::asio;
namespace cm = client_message;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::reports");
  return l;
}

struct TaskFacts {
  std::optional<std::string> name;
  std::optional<Uuid> project_id;
};

// The posting task's name and project; nothing when it is unknown or cannot be read.
asio::awaitable<TaskFacts> lookup_report_task(const ReportStore& store, const Uuid& task_id) {
  auto load = [](db::Database& d) { return db::load_tasks(d); };
  auto tasks = co_await store.run_db(std::move(load));
  if (!tasks) {
    log().warn("failed to load task for report", {kv("task_id", task_id.to_string()), kv("error", outermost_error_text(tasks.error()))});
    co_return TaskFacts{};
  }
  for (const auto& t : *tasks)
    if (t.id == task_id) co_return TaskFacts{t.name, t.project_id};
  co_return TaskFacts{};
}

}  // namespace

asio::awaitable<Result<Report>> post_report(const std::shared_ptr<ReportStore>& store, cm::PostReport request,
                                            ReportSource source, std::optional<std::string> account) {
  auto title = normalize_report_title(request.title);
  if (!title) co_return std::unexpected(std::move(title.error()));
  if (auto ok = check_report_body(request.body); !ok) co_return std::unexpected(std::move(ok.error()));
  auto tags = check_report_tags(request.tags);
  if (!tags) co_return std::unexpected(std::move(tags.error()));
  const Timestamp now = Timestamp::now();
  TaskFacts task;
  if (request.task_id) task = co_await lookup_report_task(*store, *request.task_id);
  Report report;
  report.id = Uuid::v4();
  report = stamp_local_node_id(*store, std::move(report));
  report.title = std::move(*title);
  report.body = std::move(request.body);
  report.level = request.level;
  report.tags = std::move(*tags);
  report.task_id = request.task_id;
  report.run_id = request.run_id;
  report.session_id = request.session_id;
  report.agent = std::move(request.agent);
  report.project_id = request.project_id ? request.project_id : task.project_id;
  report.task_name = std::move(task.name);
  report.source = source;
  report.created_at = now;
  report.updated_at = now;
  // Named even when it is the daemon's own, so the report keeps its account wherever it is read.
  if (!account || account->empty()) {
    std::string own = store->daemon_account();
    account = own.empty() ? std::nullopt : std::optional<std::string>(std::move(own));
  }
  report.account = std::move(account);
  auto saved = co_await store->save_report(std::move(report));
  if (!saved) co_return saved;
  store->publish_report(*saved);
  if (source == ReportSource::Agent) notify_report_posted(*store, *saved);
  co_await prune_reports(store);
  co_return saved;
}

asio::awaitable<void> prune_reports(const std::shared_ptr<ReportStore>& store) {
  auto held = co_await store->update_lock().acquire();
  const std::int64_t cutoff = Timestamp::now().unix_ms() - kPruneAgeMs;
  auto prune = [cutoff](db::Database& d) { return db::prune_reports(d, cutoff, kKeptReportsPerTask); };
  auto removed = co_await store->run_db(std::move(prune));
  if (!removed) {
    log().warn("failed to prune reports", {kv("error", removed.error().to_string())});
    co_return;
  }
  for (const auto& text : *removed) {
    auto id = Uuid::parse(text);
    if (!id) continue;
    co_await store->remove_report_attachments(*id);
    store->publish(ReportChange{ReportChange::Deleted{*id}});
  }
}

}  // namespace wendro::daemon::reports
