#pragma once
// The cluster token check of the hello. Two nodes that hold different tokens are each a
// member of the other's cluster, yet each refuses the clients of the other: the link is
// refused at hello instead, with the reason on both sides. The hello carries a keyed hash of
// the token over both nodes' keys, never the token: a stranger learns nothing from it and it
// cannot be replayed to another node. A node that holds a token rotated at another time is
// let in: the rotation's hand-over (sent at link-up) brings both to the newer token.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/crypto/bytes.hpp"

namespace wendro::cluster {

struct ClusterTokenView;

inline constexpr std::string_view kTokenMismatchReason = "cluster token mismatch";

// HMAC-SHA256 under the token over a label, the dialling node's key and the answering node's.
std::string cluster_token_proof(std::string_view token, const crypto::Key32& dialler, const crypto::Key32& answerer);

// False only when both nodes hold a token rotated in at the same time (or never) and the
// proof is not that of this node's token.
bool hello_token_agrees(const ClusterTokenView& own, const std::optional<std::string>& proof,
                        std::optional<std::int64_t> rotated_at, const crypto::Key32& dialler,
                        const crypto::Key32& answerer);

}  // namespace wendro::cluster
