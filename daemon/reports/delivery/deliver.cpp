/*
 * Keeps reports addressed to an agent as table rows and moves the waiting ones on, into the agent
 * as a turn or to another node. deliver_report_into_agent writes a row and then calls
 * deliver_waiting_reports, which takes the agent's lock, lists the queued rows, checks that the
 * agent is ready and picks a target. With a target node the rows are forwarded one by one and
 * become Sent; without one, the oldest are joined into a turn and become Delivered together. The
 * lock must come before the listing, because the rows and the last turn's time are read first and
 * acted on later.
 */
#include "daemon/reports/delivery/deliver.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/db/general/report_deliveries.hpp"
#include "protocol/report/report_rules.hpp"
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

// The callable is taken by value, so this coroutine's frame owns it until run_db has it; a
// reference could dangle once the coroutine suspends.
template <class F>
asio::awaitable<std::invoke_result_t<F&, db::Database&>> on_table(const ReportDelivery& delivery, F call) {
  co_return co_await delivery.store().run_db(std::move(call));
}

// The two layers of the result mean different things: an error is a storage failure, an empty
// optional is an unknown agent. deliver_report_into_agent answers the latter with "not found",
// while deliver_waiting_reports counts it as success.
asio::awaitable<Result<std::optional<DeliveryAgent>>> load_agent(const ReportDelivery& delivery, const Uuid& agent_id) {
  auto agents = delivery.agents();
  if (!agents) co_return std::unexpected(std::move(agents.error()));
  const DeliveryAgents* source = *agents;
  // The job captures a plain pointer and its own copy of the id, so the DeliveryAgents object has
  // to outlive the load.
  auto load = [source, agent_id]() { return source->load(agent_id); };
  co_return co_await run_blocking(delivery.store().blocking(), std::move(load));
}

// Missing text and text that does not parse both give nullopt, so a malformed node id travels as
// no node instead of failing the delivery.
std::optional<Uuid> node_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto id = Uuid::parse(*text);
  if (!id) return std::nullopt;
  return *id;
}

cm::DeliverReportToAgent request_for(const Uuid& agent_id, const db::ReportDeliveryRow& row) {
  cm::DeliverReportToAgent out;
  out.agent_id = agent_id;
  if (auto id = Uuid::parse(row.report_id)) out.report_id = *id;
  out.report_node_id = node_of(row.report_node_id);
  out.title = row.title;
  out.text = row.text;
  return out;
}

// The update names the state the row was read in, which keeps a stale caller from overwriting a
// later state. The ids are taken by value because the work outlasts the call expression.
asio::awaitable<Result<bool>> move_row(const ReportDelivery& delivery, std::string report_id, std::string agent_id,
                                       ReportDeliveryState from, ReportDeliveryState to) {
  auto set = [report_id, agent_id, from, to](db::Database& d) {
    return db::set_delivery_state(d, report_id, agent_id, {from}, to);
  };
  co_return co_await on_table(delivery, std::move(set));
}

// The batch's rows move from "queued" to "delivered" together, so a stop leaves all of them
// queued or none.
asio::awaitable<Result<void>> mark_batch_delivered(const ReportDelivery& delivery, const Uuid& agent_id,
                                                   const std::vector<db::ReportDeliveryRow>& rows) {
  std::vector<std::string> report_ids;
  for (const auto& row : rows) report_ids.push_back(row.report_id);
  auto mark = [agent = agent_id.to_string(), report_ids = std::move(report_ids)](db::Database& d) {
    return db::set_delivery_states(d, agent, report_ids, ReportDeliveryState::Queued, ReportDeliveryState::Delivered);
  };
  auto marked = co_await on_table(delivery, std::move(mark));
  if (!marked) co_return std::unexpected(std::move(marked.error()));
  co_return Result<void>{};
}

// How many of the batch's rows a turn the agent already took carries: the turn whose user
// entry names the batch's first report, recorded since that row was made. None: no such turn.
asio::awaitable<Result<std::optional<std::size_t>>> rows_already_in_a_turn(const ReportDelivery& delivery,
                                                                            const DeliveryAgents& agents,
                                                                            const Uuid& agent_id,
                                                                            const ReportBatch& batch) {
  // Without this callback there is nothing to search, and the answer is the same as for no such
  // turn, so the batch will be sent.
  if (!agents.report_turn_started) co_return std::optional<std::size_t>{};
  const DeliveryAgents* source = &agents;
  const Uuid report_id = batch.report.report_id;
  // front() needs a batch with at least one row; build_report_batch returns no batch for an empty
  // queue.
  const std::int64_t since = batch.rows.front().created_at.unix_ms();
  auto look = [source, agent_id, report_id, since]() { return source->report_turn_started(agent_id, report_id, since); };
  auto more = co_await run_blocking(delivery.store().blocking(), std::move(look));
  if (!more) co_return std::unexpected(std::move(more.error()));
  if (!*more) co_return std::optional<std::size_t>{};
  // The callback counts the reports after the first, hence the +1. With 2 more the turn holds 3
  // rows: of a batch of 5, the first 3 are carried and the other 2 are not. With 4 more and a
  // batch of 2, the cap gives 2.
  co_return std::optional<std::size_t>(std::min<std::size_t>(std::size_t{**more} + 1, batch.rows.size()));
}

// The agent's queued rows put into it here as one turn. Until the agent's queue and transcript
// are known to agree, a turn that already carries the batch (started before a stop that lost
// its marking) has its rows marked delivered in place of a second turn.
asio::awaitable<Result<void>> deliver_batch_here(const ReportDelivery& delivery, const DeliveryAgents& agents,
                                                 const Uuid& agent_id, const std::vector<db::ReportDeliveryRow>& queued) {
  auto batch = build_report_batch(queued);
  if (!batch) co_return Result<void>{};
  // The transcript is searched only while the agent is unconfirmed; later batches go straight to
  // sending.
  if (!delivery.turns_confirmed(agent_id)) {
    auto carried = co_await rows_already_in_a_turn(delivery, agents, agent_id, *batch);
    if (!carried) co_return std::unexpected(std::move(carried.error()));
    if (*carried) {
      // The count is capped at the batch size, so this can only shorten the list. The rows cut off
      // stay Queued for a later turn.
      batch->rows.resize(**carried);
      auto marked = co_await mark_batch_delivered(delivery, agent_id, batch->rows);
      if (!marked) co_return marked;
      log().info("reports already in a turn of the agent marked delivered",
                 {kv("agent_id", agent_id.to_string()), kv("report_id", batch->report.report_id.to_string()),
                  kv("reports", batch->rows.size())});
      // Set after the marking has succeeded. If the marking fails, the flag stays false and the
      // next call searches the transcript again.
      delivery.set_turns_confirmed(agent_id, true);
      // The next turn of reports keeps its minute after this one.
      delivery.note_report_delivered(agent_id, delivery.clock().now_steady());
      co_return Result<void>{};
    }
    delivery.set_turns_confirmed(agent_id, true);
  }
  const Uuid id = agent_id;
  std::string message = batch->message;
  ReportTurnRef ref = batch->report;
  auto sent = co_await agents.send_turn(id, std::move(message), std::move(ref));
  // A failed send changes neither the rows nor the time of the last turn, so the same batch can be
  // tried again without waiting out the gap.
  if (!sent) co_return sent;
  // Noted before the rows are marked, so the gap between turns holds even if the marking fails.
  delivery.note_report_delivered(agent_id, delivery.clock().now_steady());
  // Until the marking stands, the turn is in the transcript only.
  delivery.set_turns_confirmed(agent_id, false);
  auto marked = co_await mark_batch_delivered(delivery, agent_id, batch->rows);
  // Returns with the flag still false. The next call then finds this turn through
  // rows_already_in_a_turn and marks its rows, where it would otherwise send the same reports
  // again.
  if (!marked) co_return marked;
  delivery.set_turns_confirmed(agent_id, true);
  co_return Result<void>{};
}

// Every queued row handed to the node that serves the agent now.
asio::awaitable<Result<void>> deliver_through(const ReportDelivery& delivery, const Uuid& agent_id, const Uuid& node,
                                              const std::vector<db::ReportDeliveryRow>& queued) {
  // A refused row stays Queued and the loop goes on to the next one. An error from the table ends
  // the loop, and the rows not reached yet stay Queued.
  for (const auto& row : queued) {
    cm::DeliverReportToAgent request = request_for(agent_id, row);
    std::string label = "agent runtime node";
    auto replies = co_await delivery.routes().forward(node, std::move(request), std::move(label));
    // The presence of an acceptance is what counts. Whatever state the other node reports, the row
    // becomes Sent and is not handed on from here again.
    if (accepted_delivery_state(replies)) {
      auto moved = co_await move_row(delivery, row.report_id, row.agent_id, ReportDeliveryState::Queued,
                                     ReportDeliveryState::Sent);
      if (!moved) co_return std::unexpected(std::move(moved.error()));
    } else if (auto error = first_error_message(replies)) {
      log().warn("report kept: the agent's new node refused it",
                 {kv("agent_id", agent_id.to_string()), kv("node", node.to_string()), kv("error", *error)});
    }
  }
  co_return Result<void>{};
}

// The node to hand the agent's reports to: its pin or its runtime node when that is another
// node; none: here. `away` is set when the pinned node has no link (nothing is attempted then).
struct Target {
  std::optional<Uuid> node;
  bool away = false;
};

// The pin outranks the runtime node: the agent's runtime node is asked for only when no pin was
// found. The request serves just for these look-ups and is not sent.
asio::awaitable<Target> delivery_target(const ReportDelivery& delivery, const cm::DeliverReportToAgent& request) {
  const auto& routes = delivery.routes();
  if (!delivery.in_cluster()) co_return Target{};
  if (routes.pinned_node) {
    auto pinned = co_await routes.pinned_node(request);
    if (pinned && *pinned) {
      // Without a node_is_linked callback a pinned node counts as away, so its reports wait here.
      if (routes.node_is_linked && routes.node_is_linked(**pinned)) co_return Target{*pinned, false};
      co_return Target{std::nullopt, true};
    }
  }
  if (routes.runtime_node) {
    auto runtime = co_await routes.runtime_node(request);
    if (runtime) co_return Target{*runtime, false};
  }
  co_return Target{};
}

}  // namespace

std::optional<ReportBatch> build_report_batch(const std::vector<db::ReportDeliveryRow>& queued) {
  if (queued.empty()) return std::nullopt;
  // Seven queued rows with a limit of five give n = 5; the last two are left out of the batch and
  // remain Queued.
  const std::size_t n = std::min(queued.size(), kReportsPerTurn);
  ReportBatch batch;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < n; ++i) {
    texts.push_back(queued[i].text);
    batch.rows.push_back(queued[i]);
  }
  batch.message = report_nudge_text(texts);
  // The oldest row gives the turn its name. rows_already_in_a_turn searches by this id, so after a
  // lost marking the same row must come first again for the turn to be found.
  const auto& first = queued.front();
  batch.report.report_id = Uuid::parse(first.report_id).value_or(Uuid{});
  batch.report.node_id = node_of(first.report_node_id);
  batch.report.title = first.title;
  // Counts the rows after the first, so 3 rows give 2. The empty check above keeps n at 1 or more,
  // and n - 1 cannot wrap.
  batch.report.more = static_cast<std::uint32_t>(n - 1);
  return batch;
}

bool ready_for_reports(const DeliveryAgent& agent, bool open_in_terminal_chat, std::optional<Clock::SteadyTime> last,
                       Clock::SteadyTime now) {
  if (agent.is_working || agent.awaiting_input || open_in_terminal_chat || agent.limit_waiting) return false;
  if (!last) return true;
  // Whole seconds, rounded down: with a gap of 60 s, a turn 59.9 s ago counts as 59 and the agent
  // is not ready yet.
  const auto elapsed = now > *last ? std::chrono::floor<std::chrono::seconds>(now - *last) : std::chrono::seconds(0);
  return elapsed >= kReportTurnGap;
}

std::optional<ReportDeliveryState> accepted_delivery_state(const std::vector<ServerMessage>& replies) {
  for (const auto& reply : replies)
    if (const auto* accepted = reply.get<sm::ReportDeliveryAccepted>()) return accepted->state;
  return std::nullopt;
}

std::optional<std::string> first_error_message(const std::vector<ServerMessage>& replies) {
  for (const auto& reply : replies)
    if (const auto* error = reply.get<sm::Error>()) return error->message;
  return std::nullopt;
}

asio::awaitable<Result<sm::ReportDeliveryAccepted>> deliver_report_into_agent(const ReportDelivery& delivery,
                                                                             const cm::DeliverReportToAgent& request) {
  // The refusals all come before the row is written, so a refused report leaves no row behind.
  if (auto agents = delivery.agents(); !agents) co_return std::unexpected(std::move(agents.error()));
  if (request.text.size() > kMaxReportAgentTextBytes)
    co_return failf("the report is {} bytes; the limit is {}", request.text.size(), kMaxReportAgentTextBytes);
  auto agent = co_await load_agent(delivery, request.agent_id);
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  if (!*agent) co_return failf("agent {} not found", request.agent_id.to_string());
  if ((*agent)->factory) co_return fail("an agent run by the software factory does not take reports automatically");
  if ((*agent)->assistant) co_return fail("the Wendro Assistant does not take reports automatically");

  db::ReportDeliveryRow row;
  row.report_id = request.report_id.to_string();
  row.agent_id = request.agent_id.to_string();
  if (request.report_node_id) row.report_node_id = request.report_node_id->to_string();
  row.title = request.title;
  row.text = request.text;
  auto record = [row](db::Database& d) { return db::queue_report_delivery(d, row, kMaxQueuedReportsPerAgent); };
  auto recorded = co_await on_table(delivery, std::move(record));
  if (!recorded) co_return std::unexpected(std::move(recorded.error()));
  const auto [state, written] = *recorded;
  // Delivery is tried just for a row this call has written as Queued. A repeat that wrote nothing,
  // or a row recorded in another state, goes straight to the answer.
  if (written && state == ReportDeliveryState::Queued) {
    auto delivered = co_await deliver_waiting_reports(delivery, request.agent_id);
    // The row is stored by now, so a failed attempt is logged and the report still counts as
    // accepted.
    if (!delivered)
      log().warn("report kept for the agent's next idle",
                 {kv("agent_id", request.agent_id.to_string()), kv("error", delivered.error().to_string())});
  }
  const std::string report_id = row.report_id;
  // The attempt above may have moved the row, for example from Queued to Delivered, so the state
  // is read again for the answer. The list is by report and can name other agents, hence the match
  // on agent_id; without a match the recorded state stands.
  auto list = [report_id](db::Database& d) { return db::deliveries_for_report(d, report_id); };
  auto rows = co_await on_table(delivery, std::move(list));
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  ReportDeliveryState answer = state;
  for (const auto& r : *rows)
    if (r.agent_id == row.agent_id) answer = r.state;
  co_return sm::ReportDeliveryAccepted{request.report_id, request.agent_id, answer};
}

asio::awaitable<Result<void>> deliver_waiting_reports(const ReportDelivery& delivery, const Uuid& agent_id) {
  // The guard lives until the coroutine ends, across sending and marking. Without it, a task for
  // an idle agent and a delivery pass could list the same Queued rows and both send them.
  auto held = co_await delivery.lock_agent(agent_id);
  auto agents = delivery.agents();
  if (!agents) co_return std::unexpected(std::move(agents.error()));
  const DeliveryAgents& source = **agents;
  const std::string key = agent_id.to_string();
  auto list = [key](db::Database& d) { return db::queued_deliveries_for_agent(d, key); };
  auto queued = co_await on_table(delivery, std::move(list));
  if (!queued) co_return std::unexpected(std::move(queued.error()));
  if (queued->empty()) co_return Result<void>{};
  auto agent = co_await load_agent(delivery, agent_id);
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  // The rows of an unknown agent are left Queued.
  if (!*agent) co_return Result<void>{};
  // A missing callback counts as not open in a terminal chat.
  const bool in_terminal_chat = source.open_in_terminal_chat && source.open_in_terminal_chat(agent_id);
  if (!ready_for_reports(**agent, in_terminal_chat, delivery.last_report_delivery_at(agent_id), delivery.clock().now_steady()))
    co_return Result<void>{};
  // The oldest row stands for all of them in the node look-up, since they share one agent.
  const cm::DeliverReportToAgent first = request_for(agent_id, queued->front());
  const Target target = co_await delivery_target(delivery, first);
  if (target.away) co_return Result<void>{};
  if (target.node) co_return co_await deliver_through(delivery, agent_id, *target.node, *queued);
  co_return co_await deliver_batch_here(delivery, source, agent_id, *queued);
}

}  // namespace wendro::daemon::reports
