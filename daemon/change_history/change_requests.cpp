/*
 * Answers the three change-history requests, reached through the handlers that
 * add_change_history_handlers puts in the table. A request first gets a route: one naming another
 * node is forwarded there, and the rest is served here, with the database and file work pushed to
 * the blocking pool. A list request that names no node is widened to the whole cluster when this
 * node belongs to one. A restore that calls for a restart gets its reply first, while the restart
 * waits in a separate coroutine.
 */
#include "daemon/change_history/change_requests.hpp"

#include <chrono>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/change_history/change_detail.hpp"
#include "daemon/change_history/change_entries.hpp"
#include "daemon/change_history/change_log.hpp"
#include "daemon/change_history/restore_change.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::change_history {

namespace asio = boost::asio;
using K = ClientMessageKind;

namespace {

// Fills the refusal text, which then reads "cannot route change history to an explicit node while
// this daemon is not clustered".
constexpr std::string_view kLabel = "change history";
// The pause before a restored configuration restarts the daemon, so that the answer reaches
// the client first.
constexpr std::chrono::milliseconds kRestartDelay{800};

// Returns a reference into the request, so the request must outlive it; the static empty optional
// gives the other kinds something lasting to refer to.
const std::optional<std::string>& request_node(const ClientMessage& request) {
  static const std::optional<std::string> none;
  if (const auto* r = request.get<client_message::ListChangeHistory>()) return r->node_id;
  if (const auto* r = request.get<client_message::GetChangeEntry>()) return r->node_id;
  if (const auto* r = request.get<client_message::RestoreChange>()) return r->node_id;
  return none;
}

// The second field, the unreachable nodes, stays empty because no peer is asked here.
ServerMessage list_local(const ChangeHistoryServices& services, const client_message::ListChangeHistory& request) {
  auto entries = list_local_changes(services, request.kind, request.limit);
  if (!entries) return server::error_reply(entries.error().to_string());
  return ServerMessage::make(server_message::ChangeHistory{std::move(*entries), {}});
}

// Takes the callback by value: the coroutine outlives the request that spawned it, so it needs its
// own copy in its frame.
asio::awaitable<void> restart_after_config_restore(std::function<void()> restart) {
  Timer timer(co_await asio::this_coro::executor, kRestartDelay);
  co_await timer.async_wait(asio::use_awaitable);
  change_log().info("change history: restarting this daemon after a config restore");
  restart();
}

}  // namespace

Result<std::optional<Uuid>> resolve_request_node(const std::optional<Uuid>& cluster_node_id,
                                                 const std::optional<std::string>& node_id, std::string_view label) {
  if (!node_id) return std::optional<Uuid>();
  // Checked before the text is parsed, so a lone node given "abc" reports the routing refusal and
  // not a malformed UUID.
  if (!cluster_node_id)
    return failf("cannot route {} to an explicit node while this daemon is not clustered", label);
  auto id = Uuid::parse(*node_id);
  if (!id) return fail("invalid node_id: expected a UUID");
  // Naming this node's own id gives the same result as naming none, so the request is served here
  // and not sent through the peer link.
  if (*id == *cluster_node_id) return std::optional<Uuid>();
  return std::optional<Uuid>(*id);
}

// Holding the shared pointer and the request by value keeps both alive in the coroutine frame
// across each suspension; the references taken below and captured by the pool lambdas depend on
// that.
asio::awaitable<ServerMessage> handle_change_history_request(std::shared_ptr<const ChangeHistoryServices> services,
                                                             ClientMessage request) {
  const K kind = request.kind;
  // Also what makes the unchecked dereference of the RestoreChange body further down valid: by
  // then the other two kinds have returned.
  if (kind != K::ListChangeHistory && kind != K::GetChangeEntry && kind != K::RestoreChange)
    co_return server::error_reply("not a change history request");
  auto route = resolve_request_node(services->cluster_node_id, request_node(request), kLabel);
  if (!route) co_return server::error_reply(route.error().to_string());
  // Another node's history is read there.
  if (*route) co_return co_await forward_change_request(*services, request, **route);
  // Comes after routing, so a node without a pool can still forward to another node.
  if (!services->blocking) co_return server::error_reply("change history is not served on this node: it has no blocking pool");

  const ChangeHistoryServices& s = *services;
  // A list request that names this node skips the cluster branch and reads local rows only. Peers
  // are queried in that form, so their answers do not fan out again.
  if (const auto* list = request.get<client_message::ListChangeHistory>()) {
    // Without a node named, the whole cluster's list.
    if (!list->node_id && s.cluster_node_id) co_return co_await list_change_history_cluster(s, list->kind, list->limit);
    co_return co_await run_blocking(*s.blocking, [&] { return list_local(s, *list); });
  }
  if (const auto* get = request.get<client_message::GetChangeEntry>()) {
    co_return co_await run_blocking(*s.blocking, [&] { return get_change_entry_detail(s, get->id); });
  }
  const auto& restore = *request.get<client_message::RestoreChange>();
  RestoreOutcome outcome = co_await run_blocking(*s.blocking, [&] { return restore_change_entry(s, restore.id); });
  // Both are needed: the restore has to ask for a restart, and the daemon must have supplied a way
  // to do it.
  if (outcome.restart && s.restart_daemon) {
    // Awaited on its own: a conditional with a co_await branch builds a temporary GCC 12 can
    // destroy twice.
    asio::any_io_executor ex = s.restart_executor;
    if (!ex) ex = co_await asio::this_coro::executor;
    // Spawned and not awaited, because the reply below has to leave during the delay and the
    // restart callback does not return to a waiting caller.
    spawn_logged(ex, "restart after config restore", restart_after_config_restore(s.restart_daemon));
  }
  co_return std::move(outcome.reply);
}

void add_change_history_handlers(server::HandlerTable& table, std::shared_ptr<const ChangeHistoryServices> services) {
  // One handler serves the three kinds, each registration sharing the same services object; the
  // result of sending the reply becomes the handler's result.
  for (K kind : {K::ListChangeHistory, K::GetChangeEntry, K::RestoreChange})
    table.add(kind, [services](server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      ServerMessage reply = co_await handle_change_history_request(services, std::move(request));
      co_return server::send_to_client(ctx.out, reply);
    });
}

}  // namespace wendro::daemon::change_history
