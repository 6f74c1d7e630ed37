/*
 * Picks the agents a posted or changed report is queued for and writes one pending row for each.
 * `queue_report_for_agents` drops a report that is past the queue window, fills a row from the
 * report, and hands the agent scan and the database writes to `run_blocking` as one closure. The
 * agent test and the due time are plain functions of their arguments, without any I/O.
 */
#include "daemon/reports/delivery/queue.hpp"

#include <algorithm>

#include "daemon/db/general/report_deliveries.hpp"
#include "protocol/report/agent_text.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::reports {

namespace asio = boost::asio;

namespace {

Timestamp plus(Timestamp t, std::chrono::seconds s) { return Timestamp(t.seconds() + s.count(), t.nanos()); }

bool share_a_tag(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& tag) { return std::find(b.begin(), b.end(), tag) != b.end(); });
}

}  // namespace

bool agent_takes_report(const DeliveryAgent& agent, const Report& report, std::string_view daemon_account) {
  if (!agent.report_auto_deliver || agent.factory || agent.assistant) return false;
  if (report.session_id && agent.session_id && *report.session_id == *agent.session_id) return false;
  // An agent stored without an account counts as the daemon account's.
  const std::string_view agents_account = agent.account ? std::string_view(*agent.account) : daemon_account;
  if (!report_is_accounts(report, agents_account, daemon_account) && !report_is_accounts(report, daemon_account, daemon_account))
    return false;
  // An empty tag list on either side matches nothing, so a report without tags is queued for no
  // agent.
  return share_a_tag(agent.report_tags, report.tags);
}

Timestamp delivery_due_at(const Report& report) {
  // Changed 50 s after it was made, a report is due at min(70, 120) = 70 s; changed at 110 s, at
  // min(130, 120) = 120 s.
  return std::min(plus(report.updated_at, kReportQuietPeriod), plus(report.created_at, kReportQueueWindow));
}

asio::awaitable<Result<void>> queue_report_for_agents(const ReportDelivery& delivery, const Report& report) {
  const Timestamp now = delivery.now();
  if (now > plus(report.created_at, kReportQueueWindow)) co_return Result<void>{};
  auto agents = delivery.agents();
  if (!agents) co_return std::unexpected(std::move(agents.error()));
  const DeliveryAgents* source = *agents;
  auto db = delivery.store().database();
  db::ReportDeliveryRow row;
  row.report_id = report.id.to_string();
  if (report.node_id) row.report_node_id = report.node_id->to_string();
  row.title = report.title;
  row.text = report_agent_text(report);
  row.due_at = delivery_due_at(report);
  row.created_at = now;
  // The closure keeps its own copies of the row, the report and the database handle. `source`
  // points into `delivery`, which must outlive the call. It is mutable because one row is reused,
  // with only `agent_id` changing per agent.
  auto store_rows = [source, db, row, report, daemon_account = delivery.store().daemon_account()]() mutable -> Result<void> {
    if (!db) return fail("agent storage is unavailable");
    auto all = source->load_all();
    if (!all) return std::unexpected(std::move(all.error()));
    for (const auto& agent : *all) {
      if (!agent_takes_report(agent, report, daemon_account)) continue;
      row.agent_id = agent.id.to_string();
      if (auto stored = db::store_pending_delivery(*db, row); !stored) return stored;
    }
    return {};
  };
  co_return co_await run_blocking(delivery.store().blocking(), std::move(store_rows));
}

}  // namespace wendro::daemon::reports
