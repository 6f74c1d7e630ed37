#pragma once
// Payloads that open a peer link (the hello exchange) and pace anti-entropy passes.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/cluster/state_summary.hpp"
#include "protocol/node/node_metadata.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::peer_message {

struct PeerHello {
  Uuid node_id;
  NodeMetadata metadata;  // its keys stand beside node_id
  // Shows which cluster token the sender holds without sending it (a keyed hash over both
  // nodes' keys), with the time that token was rotated in (0: never); both absent from a node
  // that holds none.
  std::optional<std::string> cluster_token_proof;
  std::optional<std::int64_t> cluster_token_rotated_at;
};
REC_DECLARE(PeerHello)

struct PeerHelloAck {
  Uuid node_id;
  bool success = false;
  std::optional<std::string> message;  // why the link is refused
  NodeMetadata metadata;
};
REC_DECLARE(PeerHelloAck)

struct StateSummary {
  wendro::StateSummary summary;
};
REC_DECLARE(StateSummary)

struct StateDigest {
  wendro::StateDigest digest;
};
REC_DECLARE(StateDigest)

struct StateSyncMark {
  std::uint64_t mark = 0;
};
REC_DECLARE(StateSyncMark)

struct StateSyncAck {
  std::uint64_t mark = 0;  // the mark acknowledged
};
REC_DECLARE(StateSyncAck)

}  // namespace wendro::peer_message
