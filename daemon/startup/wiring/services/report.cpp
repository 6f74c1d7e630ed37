/*
 * Builds the node's report store and connects it to agents, terminals and cluster peers by filling
 * structs of callbacks, so report code reaches those parts through small functions. The store has
 * to exist first: the failure listener and the delivery start both return at once without it.
 * Starting delivery builds one delivery object over the agents and routes, gives the store its
 * terminal, posting and agent-start callbacks, then starts the idle relay and the loop. Callbacks
 * own shared handles to the services they use, but those for terminals and posts hold the session
 * manager weakly and find no session once it is gone.
 */
#include "daemon/startup/wiring/services/report.hpp"

#include "daemon/agent/messaging/messages.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/agent/routing.hpp"
#include "daemon/agent/turns/lines.hpp"
#include "daemon/agent/turns/restart_continue.hpp"
#include "daemon/auth/session_credentials.hpp"
#include "daemon/cluster_bridge/cluster_forwarder.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/flags/features.hpp"
#include "daemon/reports/delivery/loop.hpp"
#include "daemon/reports/handlers/continue_agent.hpp"
#include "daemon/reports/handlers/reply.hpp"
#include "daemon/reports/posting_context.hpp"
#include "daemon/scheduler/scheduled_send/loop.hpp"
#include "daemon/session/session.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session_supervision/activity.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/reports/task_failure_reports.hpp"
#include "daemon/session_files/staging.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/startup/config.hpp"

namespace wendro::daemon {

// The store sees staged uploads through two callbacks, one to find a file and one to remove it.
// They outlive this call, which is why the data directory is captured by copy and not by
// reference.
std::shared_ptr<reports::ReportStore> build_report_store(boost::asio::thread_pool& blocking,
                                                         const std::filesystem::path& data_dir, const ServerState& state) {
  if (!state.db) return nullptr;
  reports::StagedUploads uploads;
  uploads.resolve = [data_dir](const Uuid& upload_id) -> Result<reports::StagedFile> {
    auto staged = session_files::resolve_uploaded_file(data_dir, upload_id);
    if (!staged) return std::unexpected(std::move(staged.error()));
    // The error_code overload turns a file that vanished or cannot be read after it was resolved
    // into an error result instead of an exception.
    std::error_code ec;
    const auto size = std::filesystem::file_size(staged->path, ec);
    if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("failed to read {}", staged->path.string())));
    return reports::StagedFile{staged->upload_id, staged->path, size};
  };
  uploads.remove = [](const reports::StagedFile& file) {
    session_files::remove_staged_upload(session_files::StagedUpload{file.upload_id, file.path});
  };
  auto store = reports::new_report_store(state.db, data_dir / "reports", blocking, std::move(uploads));
  // Stays empty when there is no loaded configuration, no cluster section or no node id in it; the
  // store is told so explicitly.
  std::optional<Uuid> node;
  if (state.config && state.config->loaded && state.config->loaded->cluster) node = state.config->loaded->cluster->node_id;
  store->set_local_node_id(node);
  store->set_daemon_account(daemon_os_user());
  return store;
}

void start_task_failure_reports(const boost::asio::any_io_executor& executor, const ServerState& state) {
  if (!state.reports || !state.scheduler) return;
  // The subscription is taken here, while the arguments are evaluated, and not when the coroutine
  // first runs. Runs that finish in between are therefore already covered by the receiver.
  spawn_logged(executor, "task failure reports",
               reports::task_failure_listener(state.scheduler->subscribe_run_finished(), state.reports));
}

namespace {

namespace asio = boost::asio;

// `default_run_as`: the node's account for agents that name none (the request gate's rule).
reports::DeliveryAgent delivery_agent(const db::AgentInfoRow& row, const std::optional<std::string>& default_run_as) {
  reports::DeliveryAgent out;
  out.account = row.run_as_user ? row.run_as_user : default_run_as;
  // An id that does not parse leaves the field at its default and the row is still returned; the
  // same goes for the session id below.
  if (auto id = Uuid::parse(row.id)) out.id = *id;
  if (row.session_id)
    if (auto session = Uuid::parse(*row.session_id)) out.session_id = *session;
  out.assistant = row.workspace_kind == AgentWorkspaceKind::Assistant;
  // Either factory field marks the agent as a factory one, so a row with a project id but no JSON
  // counts too.
  out.factory = row.factory_json.has_value() || row.factory_project_id.has_value();
  out.report_tags = row.report_tags;
  out.report_auto_deliver = row.report_auto_deliver;
  out.is_working = row.activity.is_working;
  out.awaiting_input = row.activity.awaiting_input;
  out.limit_waiting = row.activity.limit_waiting;
  return out;
}

// Gives nothing when the node has no agent services or no database. Each callback captures shared
// copies of both or either, so the delivery object can go on calling them after this function
// returns, whatever happens to the state's own pointers.
std::optional<reports::DeliveryAgents> delivery_agents(const ServerState& state) {
  auto services = state.agents;
  auto database = state.db;
  if (!services || !database) return std::nullopt;
  reports::DeliveryAgents agents;
  // One failed query fails the whole list; no partial result is returned. Rows are read afresh at
  // each call, so activity flags are as recent as the database.
  agents.load_all = [database, services]() -> Result<std::vector<reports::DeliveryAgent>> {
    auto rows = db::load_all_agents(*database);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<reports::DeliveryAgent> out;
    for (const auto& row : *rows) out.push_back(delivery_agent(row, services->default_run_as));
    return out;
  };
  agents.load = [database, services](const Uuid& id) -> Result<std::optional<reports::DeliveryAgent>> {
    auto row = db::load_agent(*database, id.to_string());
    if (!row) return std::unexpected(std::move(row.error()));
    // An unknown agent is a success with an empty value, kept apart from the error above, so a
    // caller can tell a deleted agent from a database that could not be read.
    if (!*row) return std::optional<reports::DeliveryAgent>{};
    return std::optional<reports::DeliveryAgent>(delivery_agent(**row, services->default_run_as));
  };
  agents.open_in_terminal_chat = [services](const Uuid& id) {
    return agent::find_live_chat_tui_session(*services, id.to_string()).has_value();
  };
  // Takes its arguments by value because a coroutine can outlive the caller's temporaries once it
  // suspends.
  agents.send_turn = [services](Uuid agent_id, std::string message,
                                reports::ReportTurnRef report) -> asio::awaitable<Result<void>> {
    // Being locals, the handle and the report reference below live in the coroutine frame until
    // the turn start has finished, so both stay valid across the suspension.
    const agent::ServicesHandle handle = services;
    const AgentFromReport from{report.report_id, report.node_id, report.title, report.more};
    co_return co_await agent::start_agent_turn_from_report(handle, agent_id, message, from);
  };
  // Answers from the stored transcript instead of from memory: the agent's lines are loaded and
  // searched for a turn of this report since the given time in milliseconds. A failed load is an
  // error, not "no turn found".
  agents.report_turn_started = [database](const Uuid& agent_id, const Uuid& report_id,
                                           std::int64_t since_ms) -> Result<std::optional<std::uint32_t>> {
    auto lines = db::load_agent_transcript_lines(*database, agent_id.to_string());
    if (!lines) return std::unexpected(std::move(lines.error()));
    return agent::report_turn_since(*lines, report_id, since_ms);
  };
  // Without a message service the lock callback stays empty, so users of this struct must check it
  // before calling.
  if (services->messages) {
    // Takes the same per-agent lock that the message service hands out for deliveries, so a report
    // and a queued message for one agent exclude each other. The guard is moved to the heap and
    // returned untyped: the lock is held until the last copy of the pointer goes, and dropping it
    // early gives the lock up early.
    agents.lock = [services](Uuid agent_id) -> asio::awaitable<std::shared_ptr<void>> {
      auto mutex = services->messages->delivery_lock(services->loop, agent_id);
      auto guard = co_await agent::AsyncLockGuard::acquire(mutex);
      co_return std::make_shared<agent::AsyncLockGuard>(std::move(guard));
    };
  }
  return agents;
}

// With no cluster node or no session manager every callback stays empty, which is how a standalone
// node looks to the delivery. Otherwise the callbacks share one forwarder and one routing object.
reports::DeliveryRoutes delivery_routes(const ServerState& state) {
  reports::DeliveryRoutes routes;
  if (!state.cluster_node || !state.sessions) return routes;
  auto forwarder = std::make_shared<cluster_bridge::ClusterForwarder>(state.cluster_node, state.sessions);
  auto routing = std::make_shared<agent::AgentRouting>();
  routing->cluster = forwarder;
  routing->db = state.db;
  routing->blocking = state.blocking;
  // Wraps the request as a client message so that reports follow the routing rules of other agent
  // requests.
  routes.pinned_node = [routing](client_message::DeliverReportToAgent request) -> asio::awaitable<Result<std::optional<Uuid>>> {
    const ClientMessage message = ClientMessage::make(std::move(request));
    auto route = co_await agent::agent_route_for_request(*routing, message);
    if (!route) co_return std::unexpected(std::move(route.error()));
    // A node is returned only for a route that is remote and names its node. A local route, or a
    // remote one without a node, gives an empty value, and a failed lookup gives an error.
    if (route->remote && route->node) co_return std::optional<Uuid>(*route->node);
    co_return std::optional<Uuid>{};
  };
  routes.node_is_linked = [routing](const Uuid& node) { return agent::is_node_linked(*routing, node); };
  routes.runtime_node = [routing](client_message::DeliverReportToAgent request) -> asio::awaitable<std::optional<Uuid>> {
    const ClientMessage message = ClientMessage::make(std::move(request));
    co_return co_await agent::resolve_agent_node(*routing, message);
  };
  routes.forward = [forwarder](Uuid node, client_message::DeliverReportToAgent request,
                               std::string label) -> asio::awaitable<std::vector<ServerMessage>> {
    ClientMessage message = ClientMessage::make(std::move(request));
    co_return co_await server::forward_and_parse_reply(forwarder.get(), std::move(message), label, node);
  };
  routes.linked_peers = [forwarder] { return forwarder->linked_peers(); };
  return routes;
}

// Replies into the live terminal that posted a report: the release flag, this node's sessions,
// terminal input as the scheduled sends type it, and an audit entry per reply typed.
std::shared_ptr<const reports::ReportSessions> report_sessions(const ServerState& state) {
  auto out = std::make_shared<reports::ReportSessions>();
  // The flag is asked at each call and not stored as a value; without a feature service live
  // replies are off.
  out->reply_live_enabled = [features = state.features] { return features && features->feature_enabled("reports.reply_live"); };
  std::weak_ptr<SessionManager> weak_sessions = state.sessions;
  out->live = [weak_sessions](const Uuid& id) -> Result<void> {
    auto sessions = weak_sessions.lock();
    // A manager that is already gone and a session that is not found give the same error, so
    // callers need not tell shutdown from an ended session.
    if (!sessions || !sessions->find_session(id)) return failf("session {} not found", id.to_string());
    return {};
  };
  // The agent program is looked for in the terminal's processes now: the session's recorded
  // `agent_running` can be a presence period old, and a reply typed after the program quit
  // would land in its shell.
  out->terminal = [weak_sessions, blocking = state.blocking](Uuid id) -> asio::awaitable<Result<reports::LiveTerminal>> {
    // The locked pointer stays in the coroutine frame, which keeps the manager alive while the
    // scan below works on a reference to it.
    auto sessions = weak_sessions.lock();
    auto session = sessions ? sessions->find_session(id) : nullptr;
    if (!session) co_return failf("session {} not found", id.to_string());
    if (!blocking) co_return fail("process scan task failed");
    const bool awaiting_input = session->info().awaiting_input;
    auto running = co_await session_supervision::terminal_agent_running(*sessions, id, *blocking);
    // A failed scan is passed on as an error and not read as "no agent running", since the two
    // call for different answers.
    if (!running) co_return std::unexpected(std::move(running.error()));
    co_return reports::LiveTerminal{awaiting_input, *running};
  };
  out->type_and_submit = [sends = state.scheduled_sends](Uuid id, std::string text) -> asio::awaitable<Result<void>> {
    if (!sends) co_return fail("terminal input is unavailable on this node");
    co_return co_await scheduler::type_into_terminal(*sends, id, text, true);
  };
  out->audit = [audit = state.audit_log](const Uuid& session, const Uuid& report) {
    // Only the two ids go into the audit entry; the text of the reply is not recorded there.
    const std::string detail = "session " + session.to_string() + " report " + report.to_string();
    audit::write_audit_entry(audit, "report_reply_typed", std::nullopt, std::string_view(detail));
  };
  return out;
}

// The live sessions of this node as a post reads them, and the daemon's own account.
std::shared_ptr<const reports::PostingSessions> posting_sessions(const ServerState& state) {
  auto out = std::make_shared<reports::PostingSessions>();
  std::weak_ptr<SessionManager> weak_sessions = state.sessions;
  out->find = [weak_sessions](const Uuid& id) -> std::optional<reports::PostingSession> {
    auto sessions = weak_sessions.lock();
    auto session = sessions ? sessions->find_session(id) : nullptr;
    if (!session) return std::nullopt;
    const SessionInfo info = session->info();
    reports::PostingSession p{info.mode, info.provider, info.working_dir, info.run_as_user, info.project_id, std::nullopt};
    // Only the slot's pointer is copied out of the state callback. Its id is read afterwards under
    // the slot's own mutex, so nobody waits for that mutex inside the callback.
    auto slot = session->with_state([](session::SessionState& st) { return st.conversation; });
    // A session without a slot is still returned, with its conversation left empty.
    if (slot) {
      std::lock_guard guard(slot->mutex);
      p.conversation = slot->id;
    }
    return p;
  };
  if (const char* user = std::getenv("USER"); user && *user) out->own_account = user;
  return out;
}

// The agents' idle events (on the agent event channel) handed to the delivery loop.
asio::awaitable<void> relay_idle_agents(std::shared_ptr<ServerBroadcasts> broadcasts,
                                        std::shared_ptr<reports::ReportDelivery> delivery) {
  using Kind = Broadcast<json::Value>::Received::Kind;
  // Subscribed when the coroutine first runs, so idle events sent before that do not reach the
  // relay.
  auto receiver = std::make_shared<Broadcast<json::Value>::Receiver>(broadcasts->agent_events.subscribe());
  server::BroadcastWaiter<json::Value> waiter(receiver, server::WaitStop{});
  // Must come after the subscription. If the coroutine kept its pointer, it would itself hold the
  // broadcasts alive while waiting for their channel to close.
  broadcasts.reset();  // the channel's close ends the relay
  for (;;) {
    auto got = co_await waiter.next();
    if (!got || got->kind == Kind::closed) co_return;
    // Whatever is neither a close nor an object message is skipped, so one odd event does not end
    // the relay.
    if (got->kind != Kind::message || !got->message->is_object()) continue;
    const auto* type = got->message->find("type");
    const auto* agent_id = got->message->find("agent_id");
    // The channel carries other agent events as well; both fields are checked for presence and
    // type before they are read as strings.
    if (!type || !type->is_string() || type->as_string() != "agent_idle" || !agent_id || !agent_id->is_string()) continue;
    if (auto id = Uuid::parse(agent_id->as_string())) delivery->agent_went_idle(*id);
  }
}

}  // namespace

void start_report_delivery(const asio::any_io_executor& executor, ServerState& state) {
  if (!state.reports) return;
  // Shared between the state, the idle relay and the loop. The agents part may be absent and the
  // routes may be empty, and the delivery is built all the same.
  auto delivery = std::make_shared<reports::ReportDelivery>(state.reports, delivery_agents(state), delivery_routes(state),
                                                            executor);
  state.report_delivery = delivery;
  state.reports->set_session_replies(report_sessions(state));
  state.reports->set_posting_sessions(posting_sessions(state));
  // Without agent services the store gets no agent starts at all, instead of callbacks that would
  // fail.
  if (auto agents = state.agents) {
    auto starts = std::make_shared<reports::ReportAgentStarts>();
    starts->create = [agents](client_message::CreateAgent request) -> asio::awaitable<Result<AgentInfo>> {
      co_return co_await agent::handle_create_agent(agents, request);
    };
    starts->send = [agents](Uuid agent_id, std::string text) -> asio::awaitable<Result<void>> {
      // The message is a local of the coroutine, so it outlives the suspended send that reads it.
      const client_message::SendAgentMessage message{
          .agent_id = agent_id, .text = std::move(text), .linked_notes = {}, .files = {}, .view_context = std::nullopt};
      co_return co_await agent::handle_send_agent_message(agents, message);
    };
    // Pinned here only when the node runs in a cluster (a pin needs one), also while it starts.
    if (agents->cluster_member_node)
      if (auto id = Uuid::parse(*agents->cluster_member_node)) starts->this_node = *id;
    state.reports->set_agent_starts(std::move(starts));
  }
  // A stopped agent's waiting reports are dropped with its waiting messages.
  if (state.agents && state.agents->messages)
    state.agents->messages->drop_reports_with(
        [weak = std::weak_ptr<const reports::ReportDelivery>(delivery)](Uuid agent_id) -> asio::awaitable<void> {
          // Held weakly because the delivery's callbacks own the agent services, which hold this
          // message service; a strong pointer here would close a cycle. Once locked, it keeps the
          // delivery alive until the drop has finished.
          if (auto live = weak.lock()) co_await reports::drop_stopped_agent_reports(*live, agent_id);
        });
  if (state.broadcasts) spawn_logged(executor, "report delivery idle relay", relay_idle_agents(state.broadcasts, delivery));
  // Comes last, when the store already has its terminal, posting and agent-start callbacks.
  reports::spawn_report_delivery(delivery);
}

}  // namespace wendro::daemon
