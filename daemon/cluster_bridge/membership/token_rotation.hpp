#pragma once
// A cluster token a peer rotated and offers this node: taken only when it is strong enough and
// newer than the one held (equal stamps go to the byte-wise greater token, so every node ends
// on the same one), saved, audited, and answered to the rotating node either way. The token is
// a secret: never logged, never echoed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "util/uuid.hpp"

namespace wendro::daemon::cluster_bridge {

struct ClusterBridge;

// A token of fewer than this many code points is refused.
inline constexpr std::size_t kMinClusterTokenChars = 32;

// Why the offered token is not taken over the stored one; none: take it.
std::optional<std::string> refuse_offered_token(std::string_view stored, const std::optional<std::int64_t>& stored_at,
                                                std::string_view offered, std::int64_t offered_at);

// The whole answer to a peer's `rotate_cluster_token`, ending with `rotate_cluster_token_ack`
// sent back to `driver`.
boost::asio::awaitable<void> apply_rotated_cluster_token(std::shared_ptr<ClusterBridge> bridge, Uuid driver, std::string token,
                                                         std::int64_t rotated_at);

}  // namespace wendro::daemon::cluster_bridge
