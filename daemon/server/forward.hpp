#pragma once
// Carrying a request to the node that owns what it names, and back. Never fails: every
// failure is one `error` reply, so callers pass the list on unchanged. Without a cluster there
// is nowhere to carry it, and the answer is "not in a cluster - cannot target another node".

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

// The cluster's side of a forward: the request's JSON text to the node, its reply text back.
class PeerForwarder {
 public:
  virtual ~PeerForwarder() = default;
  virtual boost::asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string request_json,
                                                                      std::chrono::seconds timeout) = 0;
};

inline constexpr std::string_view kNotInCluster = "not in a cluster - cannot target another node";

// A peer's parsed answer as it is (its own error replies too), or, when it did not parse, one
// "invalid response from peer node" reply after an ERROR naming the request kind
// ("failed to parse peer ListOsUsers response").
std::vector<ServerMessage> peer_reply_or_invalid(Result<std::vector<ServerMessage>> parsed, std::string_view kind_name);

// `cluster` null: a standalone daemon.
boost::asio::awaitable<std::vector<ServerMessage>> forward_and_parse_reply(PeerForwarder* cluster, ClientMessage request,
                                                                           Uuid node);

}  // namespace wendro::daemon::server
