/*
 * Drives report deliveries from one long-running loop that sleeps until a report changes, an agent
 * goes idle or a tick is due. Changed reports are queued inside the loop, while idle agents and
 * delivery passes get tasks of their own, so a slow node does not hold the loop up. A pass lists
 * the due Pending rows and gives them one after another to deliver_due_report, which ends a row as
 * Skipped, Expired or Sent, or postpones it. The loop and its passes share a DeliveryPasses, whose
 * mutex guards the running mark and the set of linked nodes.
 */
#include "daemon/reports/delivery/loop.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/general/report_deliveries.hpp"
#include "daemon/reports/delivery/deliver.hpp"
#include "daemon/reports/delivery/queue.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "protocol/report/agent_text.hpp"
#include "daemon/reports/attachment_requests.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::reports {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::server::report_delivery");
  return l;
}

std::int64_t ms(std::chrono::seconds s) { return std::chrono::duration_cast<std::chrono::milliseconds>(s).count(); }

// Works from Pending alone, so an outcome found late cannot overwrite a state the row has reached
// by another path. The row is copied into the job, which then does not depend on the caller's
// reference.
asio::awaitable<Result<bool>> leave_pending(const ReportDelivery& delivery, const db::ReportDeliveryRow& row,
                                            ReportDeliveryState to) {
  auto set = [row, to](db::Database& d) {
    return db::set_delivery_state(d, row.report_id, row.agent_id, {ReportDeliveryState::Pending}, to);
  };
  co_return co_await delivery.store().run_db(std::move(set));
}

// The row leaves "pending" for `to`; a row that left it meanwhile stays as it is.
asio::awaitable<Result<void>> finish_row(const ReportDelivery& delivery, const db::ReportDeliveryRow& row,
                                         ReportDeliveryState to) {
  auto moved = co_await leave_pending(delivery, row, to);
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  co_return Result<void>{};
}

// Clients see the agent in the report's `posted_to`: the report is assigned to the agent when
// it has none yet, else published again as it stands.
asio::awaitable<void> mark_report_posted(const ReportDelivery& delivery, const Report& report, const Uuid& agent_id) {
  Result<Report> marked;
  if (!report.agent_id) {
    ReportStore::StateChange change;
    change.agent_id = agent_id;
    marked = co_await delivery.store().apply_report_state(report.id, std::move(change));
  } else {
    // Read anew, because the report passed in was loaded before the delivery and may have changed
    // since.
    marked = co_await delivery.store().get_report(report.id);
    if (marked) delivery.store().publish_report(*marked);
  }
  // The row has already left Pending by this point, so a failure here is logged and does not turn
  // the delivery into an error.
  if (!marked)
    log().warn("could not mark a report as posted", {kv("report_id", report.id.to_string()),
                                                     kv("agent_id", agent_id.to_string()),
                                                     kv("error", marked.error().to_string())});
}

// Wraps the local outcome in the same kind of reply list that a forward gives, so
// deliver_due_report can judge both alike. An error becomes an sm::Error reply, and the row is
// postponed.
asio::awaitable<std::vector<ServerMessage>> deliver_here(const ReportDelivery& delivery,
                                                         const cm::DeliverReportToAgent& request) {
  std::vector<ServerMessage> replies;
  auto accepted = co_await deliver_report_into_agent(delivery, request);
  if (accepted) replies.push_back(ServerMessage::make(*accepted));
  else replies.push_back(ServerMessage::make(sm::Error{accepted.error().to_string()}));
  co_return replies;
}

// The waiting reports of an agent that went idle, as a task of its own.
asio::awaitable<void> deliver_waiting_logged(std::shared_ptr<const ReportDelivery> delivery, Uuid agent_id) {
  auto delivered = co_await deliver_waiting_reports(*delivery, agent_id);
  if (!delivered)
    log().debug("waiting report not delivered yet",
                {kv("agent_id", agent_id.to_string()), kv("error", delivered.error().to_string())});
}

}  // namespace

asio::awaitable<Result<void>> retry_delivery_later(const ReportDelivery& delivery, const db::ReportDeliveryRow& row,
                                                   const std::string& why) {
  log().debug("report delivery retried later",
              {kv("report_id", row.report_id), kv("agent_id", row.agent_id), kv("why", why)});
  // The row is then left as it was, with its old due time.
  if (!delivery.has_agents()) co_return fail("agent storage is unavailable");
  // The new due time counts from now, not from the old one: a 30 s delay adds 30000 ms to the
  // current time.
  const std::int64_t due = delivery.now().unix_ms() + ms(kDeliveryRetryDelay);
  auto postpone = [row, due](db::Database& d) { return db::reschedule_delivery(d, row.report_id, row.agent_id, due); };
  co_return co_await delivery.store().run_db(std::move(postpone));
}

// An error returned from here, such as failed agent storage, leaves the row Pending with its due
// time unchanged, so a later pass lists it again. Refusals and offline nodes are not errors in
// this sense; they postpone the row.
asio::awaitable<Result<void>> deliver_due_report(const ReportDelivery& delivery, const db::ReportDeliveryRow& row) {
  const auto report_id = Uuid::parse(row.report_id);
  const auto agent_id = Uuid::parse(row.agent_id);
  // Starts as an error so that an id that does not parse and a report that cannot be loaded meet
  // in the same check below.
  Result<Report> report = fail("invalid report id");
  if (report_id) report = co_await delivery.store().get_report(*report_id);
  // A report that is gone (or unreadable) is not delivered, and not logged.
  if (!report || !agent_id) co_return co_await finish_row(delivery, row, ReportDeliveryState::Skipped);
  auto agents = delivery.agents();
  if (!agents) co_return std::unexpected(std::move(agents.error()));
  const DeliveryAgents* source = *agents;
  const Uuid id = *agent_id;
  auto load = [source, id]() { return source->load(id); };
  auto agent = co_await run_blocking(delivery.store().blocking(), std::move(load));
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  // Checked at delivery time because the agent or the report may have changed since the row was
  // queued.
  if (!*agent || !agent_takes_report(**agent, *report, delivery.store().daemon_account()))
    co_return co_await finish_row(delivery, row, ReportDeliveryState::Skipped);

  // The report as it stands now, not the row's copy.
  cm::DeliverReportToAgent request;
  request.agent_id = id;
  request.report_id = report->id;
  request.report_node_id = report->node_id;
  request.title = report->title;
  request.text = report_agent_text(*report);

  std::vector<ServerMessage> replies;
  const auto& routes = delivery.routes();
  std::optional<Uuid> pinned;
  if (delivery.in_cluster() && routes.pinned_node) {
    auto route = co_await routes.pinned_node(request);
    // A failed look-up does not mean that there is no pin. Going on could put the report on the
    // wrong node, so the row is postponed.
    if (!route) {
      const std::string why = outermost_error_text(route.error());
      co_return co_await retry_delivery_later(delivery, row, why);
    }
    pinned = *route;
  }
  if (pinned) {
    if (!routes.node_is_linked || !routes.node_is_linked(*pinned)) {
      // Patience runs from the row's creation, and retries do not extend it. 24 hours are 86400 s,
      // so a row created at second 1000 expires from second 87400 on, if the node is still offline
      // at that attempt.
      const auto patience = std::chrono::duration_cast<std::chrono::seconds>(kPinnedNodePatience).count();
      if (delivery.now() >= Timestamp(row.created_at.seconds() + patience, row.created_at.nanos())) {
        log().info("report delivery expired: the agent's pinned node stayed offline",
                   {kv("report_id", row.report_id), kv("agent_id", row.agent_id)});
        co_return co_await finish_row(delivery, row, ReportDeliveryState::Expired);
      }
      const std::string why = "the agent's pinned node is offline";
      co_return co_await retry_delivery_later(delivery, row, why);
    }
    const Uuid node = *pinned;
    std::string label = "pinned agent node";
    replies = co_await routes.forward(node, request, std::move(label));
  } else {
    // Reached without a pin: the runtime node is next, and with none of those either the report
    // goes into the agent on this node.
    std::optional<Uuid> runtime;
    if (delivery.in_cluster() && routes.runtime_node) runtime = co_await routes.runtime_node(request);
    if (runtime) {
      const Uuid node = *runtime;
      std::string label = "agent runtime node";
      replies = co_await routes.forward(node, request, std::move(label));
    } else {
      replies = co_await deliver_here(delivery, request);
    }
  }

  const auto state = accepted_delivery_state(replies);
  if (!state) {
    // An empty reply list and an error reply both end in a retry; they differ in the logged
    // reason.
    const auto error = first_error_message(replies);
    const std::string why = error ? *error : std::string("no answer from the agent's node");
    co_return co_await retry_delivery_later(delivery, row, why);
  }
  // The receiving side declined to keep the report, so the row ends here and the report is not
  // marked as posted.
  if (*state == ReportDeliveryState::Skipped) co_return co_await finish_row(delivery, row, ReportDeliveryState::Skipped);
  // A local delivery has worked on the same report and agent in this node's table. If the row has
  // already moved past Pending there, this step leaves that state alone.
  auto sent = co_await leave_pending(delivery, row, ReportDeliveryState::Sent);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_await mark_report_posted(delivery, *report, id);
  co_return Result<void>{};
}

asio::awaitable<void> prune_report_deliveries(const ReportDelivery& delivery) {
  if (!delivery.has_agents()) co_return;
  // Seven days are 604800000 ms, taken off the current time.
  const std::int64_t before =
      delivery.now().unix_ms() - std::chrono::duration_cast<std::chrono::milliseconds>(kDeliveryRowsKept).count();
  auto prune = [before](db::Database& d) { return db::prune_report_deliveries(d, before); };
  auto pruned = co_await delivery.store().run_db(std::move(prune));
  if (!pruned) log().warn("could not prune report deliveries", {kv("error", pruned.error().to_string())});
}

asio::awaitable<void> drop_stopped_agent_reports(const ReportDelivery& delivery, const Uuid& agent_id) {
  // Without agent storage there is nothing to drop, and the call ends quietly.
  if (!delivery.has_agents()) co_return;
  const std::string key = agent_id.to_string();
  auto drop = [key](db::Database& d) { return db::drop_agent_deliveries(d, key); };
  auto dropped = co_await delivery.store().run_db(std::move(drop));
  if (!dropped) {
    log().warn("could not drop the reports of a stopped agent", {kv("agent_id", key), kv("error", dropped.error().to_string())});
    co_return;
  }
  // An agent that had nothing waiting drops 0 rows, which is not logged.
  if (*dropped > 0) log().info("stopped agent dropped its waiting reports", {kv("agent_id", key), kv("dropped", *dropped)});
}

asio::awaitable<void> run_delivery_pass(std::shared_ptr<const ReportDelivery> delivery,
                                        std::shared_ptr<DeliveryPasses> passes, std::uint32_t tick) {
  // The pass ends the running mark however it ends.
  struct Running {
    std::shared_ptr<DeliveryPasses> passes;
    // Runs when the coroutine's frame goes, after an early return or an exception too. If the mark
    // stayed set, the loop would never start another pass.
    ~Running() {
      std::lock_guard guard(passes->mutex);
      passes->running = false;
    }
  } running{passes};

  bool newly_linked = false;
  if (delivery->in_cluster() && delivery->routes().linked_peers) {
    std::set<Uuid> linked;
    for (const auto& peer : delivery->routes().linked_peers()) linked.insert(peer);
    // The lock ends with this block, before the first co_await. Held longer, it could block the
    // loop, which takes the same mutex at a tick.
    std::lock_guard guard(passes->mutex);
    // With {A} at the previous pass and {A, B} now, B is newly linked. The remembered set starts
    // out empty, so at the first pass any linked node counts as new.
    for (const auto& node : linked) newly_linked = newly_linked || !passes->linked_nodes.contains(node);
    passes->linked_nodes = std::move(linked);
  }

  if (delivery->has_agents()) {
    const Timestamp now = delivery->now();
    // A node that has just linked may be the one postponed rows are waiting for, so rows due up to
    // 86400000 ms (a day) ahead are listed as well.
    const std::int64_t cutoff = now.unix_ms() + (newly_linked ? ms(std::chrono::seconds(86400)) : 0);
    auto list = [cutoff](db::Database& d) { return db::due_pending_deliveries(d, cutoff); };
    auto due = co_await delivery->store().run_db(std::move(list));
    if (!due) {
      log().warn("could not list due report deliveries", {kv("error", due.error().to_string())});
    } else {
      for (const auto& row : *due) {
        // A row due in 20 s with one attempt behind it is tried now, while a row with no attempts
        // keeps its full delay.
        if (row.due_at > now && row.attempts == 0) continue;  // only retried rows come forward
        auto delivered = co_await deliver_due_report(*delivery, row);
        // One failed row is logged and the next is still tried.
        if (!delivered)
          log().warn("report delivery failed", {kv("report_id", row.report_id), kv("agent_id", row.agent_id),
                                                kv("error", delivered.error().to_string())});
      }
    }
  }

  // Ticks count from 1, so this first holds at tick 3, then at 6 and so on, about every 15 s. If
  // an earlier pass is still running at such a tick, the retry waits for the next multiple that
  // does start a pass.
  if (tick % kWaitingRetryTicks == 0 && delivery->has_agents()) {
    auto list = [](db::Database& d) { return db::agents_with_queued_deliveries(d); };
    auto waiting = co_await delivery->store().run_db(std::move(list));
    if (!waiting) {
      log().warn("could not list waiting reports", {kv("error", waiting.error().to_string())});
    } else {
      for (const auto& text : *waiting) {
        auto agent_id = Uuid::parse(text);
        if (!agent_id) continue;
        auto delivered = co_await deliver_waiting_reports(*delivery, *agent_id);
        if (!delivered)
          log().debug("waiting report not delivered yet", {kv("agent_id", text), kv("error", delivered.error().to_string())});
      }
    }
  }

  // 720 ticks of 5 s make an hour.
  if (tick % kDeliveryPruneTicks == 0) co_await prune_report_deliveries(*delivery);
}

asio::awaitable<void> report_delivery_loop(std::shared_ptr<const ReportDelivery> delivery) {
  using Kind = Broadcast<ReportChange>::Received::Kind;
  using IdleKind = Broadcast<Uuid>::Received::Kind;
  const auto executor = co_await asio::this_coro::executor;
  server::WaitStop wake;
  // Both subscriptions are made before the loop starts, so that what is published while it works
  // is waiting at its next round.
  auto changes = delivery->store().changes().subscribe();
  auto idle = delivery->idle_agents().subscribe();
  // Both channels and the timer wake the same waiter, so the single wait at the bottom covers all
  // three.
  changes.set_waker(wake.waker());
  idle.set_waker(wake.waker());
  auto passes = std::make_shared<DeliveryPasses>();
  Clock& clock = delivery->clock();
  Timer timer(executor, clock);
  auto next_tick = clock.now_steady();  // the first tick at once
  std::uint32_t tick = 0;
  for (;;) {
    // A round takes at most one message from each channel. The loop sleeps only after a round that
    // found nothing, so one wake-up is enough for a backlog of messages.
    bool busy = false;
    auto change = changes.try_recv();
    if (change.kind == Kind::closed) co_return;
    if (change.kind == Kind::message) {
      busy = true;
      if (const auto* upserted = std::get_if<ReportChange::Upserted>(&change.message->v)) {
        // Awaited here and not spawned, so changes are queued in the order they arrive.
        auto queued = co_await queue_report_for_agents(*delivery, upserted->report);
        if (!queued)
          log().warn("could not queue a report for its agents",
                     {kv("report_id", upserted->report.id.to_string()), kv("error", queued.error().to_string())});
      }
    }
    auto went_idle = idle.try_recv();
    if (went_idle.kind == IdleKind::closed) co_return;
    if (went_idle.kind == IdleKind::message) {
      busy = true;
      const Uuid agent_id = *went_idle.message;
      // Sending a turn may take long, so it runs beside the loop; the agent's lock in
      // deliver_waiting_reports keeps tasks for the same agent apart.
      spawn_logged(executor, "waiting reports", deliver_waiting_logged(delivery, agent_id));
    }
    if (clock.now_steady() >= next_tick) {
      busy = true;
      ++tick;
      // A late tick moves the next one a whole interval on; missed ticks are not made up.
      next_tick = clock.now_steady() + kDeliveryTick;
      bool start = false;
      {
        std::lock_guard guard(passes->mutex);
        // Set before the task is spawned, not inside it. Otherwise a second tick could start
        // another pass before the first had begun to run.
        if (!passes->running) passes->running = start = true;
      }
      if (start) spawn_logged(executor, "report delivery pass", run_delivery_pass(delivery, passes, tick));
    }
    if (busy) continue;
    timer.expires_at(next_tick);
    timer.async_wait([wake = wake.wake()](const boost::system::error_code& ec) {
      // A cancelled timer arrives with an error code and pushes nothing, so a wait ended by a
      // message causes no extra wake-up through the cancel.
      if (!ec) (void)wake->try_push(0);
    });
    const bool woken = co_await wake.wait();
    timer.cancel();
    if (!woken) co_return;
  }
}

void spawn_report_delivery(std::shared_ptr<const ReportDelivery> delivery) {
  // Taken before the pointer is moved away in the next call, where the order of evaluating the
  // arguments is not fixed.
  const auto executor = delivery->executor();
  spawn_logged(executor, "report delivery", report_delivery_loop(std::move(delivery)));
}

}  // namespace wendro::daemon::reports
