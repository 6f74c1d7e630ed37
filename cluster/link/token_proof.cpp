/*
 * Makes the keyed proof of a cluster token for one pair of nodes, and checks a peer's proof by
 * recomputing it from this node's own token.
 */
#include "cluster/link/token_proof.hpp"

#include "cluster/link/peer_transport.hpp"
#include "util/crypto/secrets_equal.hpp"
#include "util/pairing/proofs.hpp"

namespace wendro::cluster {

namespace {
constexpr std::string_view kLabel = "wendro-peer-token-v1";
}

std::string cluster_token_proof(std::string_view token, const crypto::Key32& dialler, const crypto::Key32& answerer) {
  crypto::ByteView parts[] = {dialler, answerer};
  return pairing::keyed_proof(crypto::as_bytes(token), kLabel, parts);
}

bool hello_token_agrees(const ClusterTokenView& own, const std::optional<std::string>& proof,
                        std::optional<std::int64_t> rotated_at, const crypto::Key32& dialler,
                        const crypto::Key32& answerer) {
  if (own.token.empty() || !proof) return true;
  // A missing stamp counts as 0: against an own stamp of 0 the proofs are compared, against 1700
  // the hello passes uncompared.
  if (rotated_at.value_or(0) != own.rotated_at) return true;
  return crypto::secrets_equal(*proof, cluster_token_proof(own.token, dialler, answerer));
}

}  // namespace wendro::cluster
