/*
 * Answers a client's request for usage statistics and a peer's request for this node's rows. For a
 * client, the local read and the questions to the peers run side by side; the rows are then
 * joined, attributed and folded into the reply. For a peer, only the local rows go back, without
 * attribution and without asking further nodes, so a collection goes one hop. A peer that fails
 * costs only its own rows and is listed as missing, while a failed local read or attribution turns
 * the whole reply into an error. Spawned tasks hand their results over through shared queues.
 */
#include "daemon/usage/handlers/usage_requests.hpp"

#include <exception>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/small_operations/usage_helpers.hpp"
#include "daemon/usage/fold.hpp"
#include "daemon/usage/handlers/attribution.hpp"
#include "protocol/client_message/plugins_time_usage.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/time_usage.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::usage {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
using log::kv;
using small_operations::usage_error_reply;

namespace {

const log::Log& handler_log() {
  static const log::Log log("wendro_daemon::server::usage_handlers");
  return log;
}

// Replies arrive in any order; the index is the peer's position in the list of those asked and
// leads the reply back to its slot.
struct PeerAnswer {
  std::size_t index = 0;
  ServerMessage reply;
};

// For exchanges between nodes, where the request carries no id to repeat.
ServerMessage error_without_id(std::string message) { return usage_error_reply(std::nullopt, std::move(message)); }

}  // namespace

// Every failure handled here comes back as an error message, so the caller has one type to
// examine. The forwarder and the text are taken by value and stay alive in the coroutine while it
// waits.
asio::awaitable<ServerMessage> collect_usage_from_node(std::shared_ptr<server::PeerForwarder> forwarder, Uuid peer,
                                                       std::string request) {
  if (!forwarder) co_return error_without_id("not in a cluster");
  auto answer = co_await forwarder->forward_to_peer(peer, std::move(request), kPeerUsageTimeout);
  if (!answer) co_return error_without_id("failed to reach peer node: " + answer.error().to_string());
  auto replies = read_server_message_list(*answer);
  if (!replies) co_return error_without_id("invalid response from peer: " + replies.error().to_string());
  // Makes `back()` below valid; of several messages only the last counts as the answer.
  if (replies->empty()) co_return error_without_id("peer returned no message");
  co_return std::move(replies->back());
}

asio::awaitable<ServerMessage> ask_peer_for_usage(const UsageServices& services, Uuid peer, std::string request) {
  if (!services.forwarder) co_return error_without_id("not in a cluster");
  co_return co_await collect_usage_from_node(services.forwarder, peer, std::move(request));
}

namespace {

struct Gathered {
  // Starts as an error so that a read that never delivered is not taken for one that found no
  // rows.
  Result<LocalUsage> local = fail("usage read stopped");
  PeerUsage peers;
};

// This node's read and the peers' collection side by side in the calling task's executor; the
// read holds its own copy of the services, so it may outlive an abandoned request.
asio::awaitable<Gathered> local_and_peer_usage(const UsageServices& services, std::int64_t from, std::int64_t to,
                                               UsageGranularity grain) {
  // Shared with the spawned task, so that its push still has a queue to go to when this request is
  // already gone.
  auto local = std::make_shared<server::AsyncQueue<Result<LocalUsage>>>();
  auto executor = co_await asio::this_coro::executor;
  // The values go in as parameters, not captures: a coroutine copies its parameters into its own
  // frame, while captures live in the lambda object, which is destroyed at the end of this
  // statement.
  spawn_logged(executor, "usage read",
               [](UsageServices services, std::int64_t from, std::int64_t to, UsageGranularity grain,
                  std::shared_ptr<server::AsyncQueue<Result<LocalUsage>>> out) -> asio::awaitable<void> {
                 Result<LocalUsage> read = fail("usage read stopped");
                 // An exception becomes an error result so that the push below still happens; the
                 // waiting request would otherwise get nothing from the queue.
                 try {
                   read = co_await local_usage_rows(services, from, to, grain);
                 } catch (const std::exception& e) {
                   read = std::unexpected(Error(e.what()).context("usage read stopped"));
                 }
                 out->try_push(std::move(read));
               }(services, from, to, grain, local));
  Gathered out;
  // The read is already spawned, and its result waits in the queue if it finishes first, so
  // awaiting the peers before it does not make the two run one after the other.
  out.peers = co_await collect_peer_usage(services, from, to, grain);
  if (auto got = co_await local->pop()) out.local = std::move(*got);
  co_return out;
}


}  // namespace

asio::awaitable<PeerUsage> collect_peer_usage(const UsageServices& services, std::int64_t from, std::int64_t to,
                                              UsageGranularity grain) {
  PeerUsage out;
  // Without a cluster there is nobody to ask, and no node counts as missing.
  if (!services.forwarder || !services.cluster_nodes) co_return out;
  std::vector<Uuid> asked;
  for (const auto& node : services.cluster_nodes()) {
    // This node's rows come from the local read; asking itself would count them twice.
    if (services.node_id && node.id == *services.node_id) continue;
    // A node known to be disconnected is reported as missing at once instead of being asked.
    if (node.connected)
      asked.push_back(node.id);
    else
      out.missing_nodes.push_back(node.id);
  }
  if (asked.empty()) co_return out;
  const std::string request = to_json(ClientMessage::make(cm::CollectUsage{.from = from, .to = to, .granularity = grain}));
  auto answers = std::make_shared<server::AsyncQueue<PeerAnswer>>();
  auto executor = co_await asio::this_coro::executor;
  // One task for each peer, so a slow one does not delay the questions to the others. As in the
  // local read, parameters carry the values because the lambda object does not outlive the
  // statement.
  for (std::size_t i = 0; i < asked.size(); ++i)
    spawn_logged(executor, "usage from a peer",
                 [](UsageServices services, Uuid peer, std::string text, std::size_t index,
                    std::shared_ptr<server::AsyncQueue<PeerAnswer>> answers) -> asio::awaitable<void> {
                   ServerMessage reply = co_await ask_peer_for_usage(services, peer, std::move(text));
                   answers->try_push(PeerAnswer{index, std::move(reply)});
                 }(services, asked[i], request, i, answers));
  // One slot for each peer asked, so the rows are joined in the order of asking even when the
  // third peer answers before the first.
  std::vector<std::optional<ServerMessage>> by_peer(asked.size());
  // Takes one answer for each question. If the queue ends early, the slots left empty are reported
  // as missing below.
  for (std::size_t got = 0; got < asked.size(); ++got) {
    auto next = co_await answers->pop();
    if (!next) break;
    by_peer[next->index] = std::move(next->reply);
  }
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const std::string peer = asked[i].to_string();
    if (!by_peer[i]) {
      handler_log().warn("usage: a peer's rows are missing", {kv("peer", peer), kv("error", "no answer")});
      out.missing_nodes.push_back(asked[i]);
      continue;
    }
    ServerMessage& reply = *by_peer[i];
    // Only this kind of reply adds rows. Each other kind puts the peer among the missing nodes,
    // which lets the client tell partial totals from complete ones.
    if (auto* rows = reply.get<sm::UsageRows>()) {
      std::move(rows->rows.begin(), rows->rows.end(), std::back_inserter(out.rows));
      std::move(rows->limits.begin(), rows->limits.end(), std::back_inserter(out.limits));
    } else if (const auto* failed = reply.get<sm::UsageError>()) {
      handler_log().warn("usage: a peer's rows are missing", {kv("peer", peer), kv("error", failed->message)});
      out.missing_nodes.push_back(asked[i]);
    } else if (const auto* error = reply.get<sm::Error>()) {
      handler_log().warn("usage: a peer's rows are missing", {kv("peer", peer), kv("error", error->message)});
      out.missing_nodes.push_back(asked[i]);
    } else {
      handler_log().warn("usage: unexpected reply to CollectUsage", {kv("peer", peer)});
      out.missing_nodes.push_back(asked[i]);
    }
  }
  co_return out;
}

// `services` is held by reference across the awaits and must outlive the returned task; the
// request is owned by the coroutine.
asio::awaitable<ServerMessage> handle_usage_request(const UsageServices& services, ClientMessage request) {
  if (const auto* asked = request.get<cm::GetUsageStats>()) {
    // Refers into `request`, which lives in this coroutine's frame, so it stays valid after the
    // awaits.
    const std::string& id = asked->request_id;
    if (auto refused = check_usage_range(asked->from, asked->to, asked->granularity, true))
      co_return usage_error_reply(id, *refused);
    if (!services.db) co_return usage_error_reply(id, "no database on this node");
    // All nodes are read at this grain; the fold further down brings the rows to the step the
    // client asked for.
    const UsageGranularity grain = usage_read_grain(asked->granularity);
    Gathered gathered = co_await local_and_peer_usage(services, asked->from, asked->to, grain);
    // The peers' rows are dropped here too: without the local part there is no statistics reply.
    if (!gathered.local) co_return usage_error_reply(id, gathered.local.error().to_string());
    std::vector<UsageRow> rows = std::move(gathered.local->rows);
    std::vector<UsageLimit> limits = std::move(gathered.local->limits);
    std::move(gathered.peers.rows.begin(), gathered.peers.rows.end(), std::back_inserter(rows));
    std::move(gathered.peers.limits.begin(), gathered.peers.limits.end(), std::back_inserter(limits));
    const std::vector<Project> projects = services.projects ? services.projects() : std::vector<Project>{};
    db::DatabaseHandle db = services.db;
    // The factory's runs are read with the rest of the attribution, off the event loop.
    auto build = [db, list = services.factory_items]() -> Result<UsageAttribution> {
      // Exceptions become an error result, so that the client still gets a reply carrying its
      // request id.
      try {
        std::vector<FactoryWorkItem> items;
        // Without a source of runs the list stays empty, and agents with a factory link are then
        // given the Employee role.
        if (list) {
          auto listed = list();
          if (!listed) return std::unexpected(std::move(listed.error()));
          items = std::move(*listed);
        }
        return build_usage_attribution(*db, items);
      } catch (const std::exception& e) {
        return std::unexpected(Error(e.what()).context("usage attribution stopped"));
      }
    };
    // Not a conditional expression: an await inside one loses track of its temporaries here.
    Result<UsageAttribution> attribution = fail("usage attribution stopped");
    // Without an executor for blocking work the build runs right here and holds up the calling one
    // until the database reads are done.
    if (services.blocking)
      attribution = co_await run_blocking(*services.blocking, build);
    else
      attribution = build();
    if (!attribution) co_return usage_error_reply(id, attribution.error().to_string());
    // Must come before both folds: source and project are part of their keys, and rows folded
    // earlier would be grouped by values not yet filled in.
    attribute_usage_rows(rows, *attribution, projects);
    sm::UsageStats stats;
    // Reads the rows before the next line moves them away.
    stats.activity = usage_activity_by_hour(rows);
    stats.rows = fold_usage_rows(std::move(rows), granularity_seconds(asked->granularity));
    stats.limits = std::move(limits);
    stats.missing_nodes = std::move(gathered.peers.missing_nodes);
    stats.request_id = id;
    co_return ServerMessage::make(std::move(stats));
  }
  if (const auto* asked = request.get<cm::CollectUsage>()) {
    if (auto refused = check_usage_range(asked->from, asked->to, asked->granularity, false))
      co_return error_without_id(*refused);
    // The rows go back at the requested grain and unattributed; the asking node joins, attributes
    // and folds them with its own.
    auto local = co_await local_usage_rows(services, asked->from, asked->to, asked->granularity);
    if (!local) co_return error_without_id(local.error().to_string());
    co_return ServerMessage::make(sm::UsageRows{.rows = std::move(local->rows), .limits = std::move(local->limits)});
  }
  co_return error_without_id("not a usage request");
}

asio::awaitable<ServerMessage> serve_peer_usage_request(const UsageServices& services, ClientMessage request) {
  // A statistics request from a peer would make this node question its own peers in turn, so it is
  // refused before it reaches the shared handler.
  if (!request.get<cm::CollectUsage>()) co_return error_without_id("only usage collection is served for peers");
  co_return co_await handle_usage_request(services, std::move(request));
}

asio::awaitable<ServerMessage> handle_forwarded_usage_request(const UsageServices& services, ClientMessage request) {
  co_return co_await serve_peer_usage_request(services, std::move(request));
}

// Each handler holds a share of the services, which keeps them alive as long as the table has the
// handler. A failed request is itself a reply to send, so the handler's result tells only how the
// sending went.
void add_usage_handlers(server::HandlerTable& table, std::shared_ptr<const UsageServices> services) {
  for (auto kind : {ClientMessageKind::GetUsageStats, ClientMessageKind::CollectUsage})
    table.add(kind, [services](server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      ServerMessage reply = co_await handle_usage_request(*services, std::move(request));
      co_return server::handler_detail::send(ctx, reply);
    });
}

std::map<ClientMessageKind, server::RequestHandler> forwarded_usage_handlers(std::shared_ptr<const UsageServices> services) {
  std::map<ClientMessageKind, server::RequestHandler> out;
  // Statistics requests are registered as well, so that a peer sending one gets the refusal as a
  // reply.
  for (auto kind : {ClientMessageKind::GetUsageStats, ClientMessageKind::CollectUsage})
    out[kind] = [services](server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      ServerMessage reply = co_await handle_forwarded_usage_request(*services, std::move(request));
      co_return server::handler_detail::send(ctx, reply);
    };
  return out;
}

}  // namespace wendro::daemon::usage
