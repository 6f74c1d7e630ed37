#pragma once
// What the forge services reach of the cluster's peer links (start-up fills it from the
// cluster node; a standalone daemon has none), and the credential update a node announces
// after it stored or cleared an account's credential. Updates travel only to the other nodes
// of the account's host list, over the authenticated peer link.

#include <cstdint>
#include <functional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/forge/forge_kind.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::forge {

struct ForgePeers {
  Uuid local_node_id;
  // Whether the node has a live peer link now.
  std::function<bool(const Uuid&)> is_peer_linked;
  // A send that disconnects a peer whose lane is full (it catches up at its next link).
  std::function<boost::asio::awaitable<Result<void>>(Uuid, PeerMessage)> send_critical;
  // One message to every peer linked now.
  std::function<boost::asio::awaitable<void>(PeerMessage)> broadcast_to_peers;
};

// One stored credential as it goes to the other nodes of its account's host list. The secret
// is the credential record's JSON form; it is never logged.
struct CredentialUpdate {
  std::vector<Uuid> hosts;
  json::Value secret;
  Uuid account_id;
  std::int64_t updated_at = 0;
  ForgeKind kind{};
};

// How many updates a relay may fall behind before it loses the oldest.
inline constexpr std::size_t kSecretUpdatesCapacity = 32;

}  // namespace wendro::forge
