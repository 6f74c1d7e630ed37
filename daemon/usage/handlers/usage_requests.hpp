#pragma once
// The usage requests. `get_usage_stats` gathers this node's rows and, at the same time, every
// connected peer's (`collect_usage`, 90 s each), attributes them to their origins and projects,
// builds hourly activity and folds the rows into the asked step; peers that could not answer
// are named in `missing_nodes`. `collect_usage` answers one node's own rows. Every failure is
// a `usage_error`.

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/usage/local_rows.hpp"
#include "daemon/usage/usage_services.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::usage {

inline constexpr std::chrono::seconds kPeerUsageTimeout{90};

struct PeerUsage {
  std::vector<UsageRow> rows;
  std::vector<UsageLimit> limits;
  std::vector<Uuid> missing_nodes;  // not connected first (status order), then unusable answers (asked order)
};

// One node's own rows: its answer to the `collect_usage` text, waited for 90 s; every failure
// ("failed to reach peer node: ...", "invalid response from peer: ...", "peer returned no
// message") becomes a `usage_error` without a request id.
boost::asio::awaitable<ServerMessage> collect_usage_from_node(std::shared_ptr<server::PeerForwarder> forwarder, Uuid node,
                                                              std::string request);

// One peer's answer to the serialised `collect_usage`; standalone "not in a cluster".
boost::asio::awaitable<ServerMessage> ask_peer_for_usage(const UsageServices& services, Uuid peer, std::string request);

// Never fails; standalone it answers nothing at once.
boost::asio::awaitable<PeerUsage> collect_peer_usage(const UsageServices& services, std::int64_t from, std::int64_t to,
                                                     UsageGranularity grain);

// Exactly one reply: `usage_stats`, `usage_rows` or `usage_error`.
boost::asio::awaitable<ServerMessage> handle_usage_request(const UsageServices& services, ClientMessage request);

// A peer's forwarded request: `collect_usage` only; any other usage kind answers "only usage
// collection is served for peers". The answering node never asks its own peers.
boost::asio::awaitable<ServerMessage> serve_peer_usage_request(const UsageServices& services, ClientMessage request);
// The usage family of the forwarded-request service: its peer gate is the rule above.
boost::asio::awaitable<ServerMessage> handle_forwarded_usage_request(const UsageServices& services, ClientMessage request);

// The client-facing handlers of both kinds.
void add_usage_handlers(server::HandlerTable& table, std::shared_ptr<const UsageServices> services);
// What a peer's forwarded usage request is served with.
std::map<ClientMessageKind, server::RequestHandler> forwarded_usage_handlers(std::shared_ptr<const UsageServices> services);

}  // namespace wendro::daemon::usage
