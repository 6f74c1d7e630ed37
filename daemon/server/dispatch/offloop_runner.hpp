#pragma once
// A connection's request runner: the requests the loop neither serves itself nor hands to a
// task of their own. Requests with a serial key run as tasks of their own, at most eight at a
// time, those with equal keys one after another in arrival order; every other request runs
// alone, after everything queued before it and before anything queued after it.
//
// One request is served by serve_offloop_request: the authorization gate, the dispatcher, a
// warning when it waited or ran long, and an `error` reply when it failed.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/async_queue.hpp"
#include "daemon/server/dispatch/dispatch.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"

namespace wendro::daemon::server {

struct QueuedRequest {
  Instant enqueued_at;
  ClientMessage request;
};

inline constexpr std::size_t kMaxKeyedInFlight = 8;

// Allowed (none) or the refusal text.
using RequestGate = std::function<std::optional<std::string>(const ConnectionIdentity&, const ClientMessage&)>;

// What serving a request of one connection needs; shared by the runner and its tasks.
struct ServeContext {
  std::shared_ptr<const DispatchServices> dispatch;
  RequestGate authorize;
  ClientOutbound out;
  std::shared_ptr<ReplyChannel> replies;
  IdentityHandle identity;
  std::string connection_id;
};

// False only when a refusal or error reply made here could not be queued (the writer is gone).
boost::asio::awaitable<bool> serve_offloop_request(const ServeContext& ctx, QueuedRequest queued);

// How the runner serves one request; serve_offloop_request in the daemon, a probe in tests.
using ServeRequest = std::function<boost::asio::awaitable<bool>(QueuedRequest)>;

// Ends when the queue is closed and drained, or when an exclusive request's serve returned
// false. Keyed tasks not yet started when it ends are dropped unanswered.
boost::asio::awaitable<void> run_offloop_requests(std::shared_ptr<AsyncQueue<QueuedRequest>> queue, ServeRequest serve);

}  // namespace wendro::daemon::server
