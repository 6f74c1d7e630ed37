#pragma once
// The `updated_at` of the record a stamped upsert carries, for the writers that set it (local
// writes) or bound it (a replicated stamp far in the future).

#include "protocol/peer_message/peer_message.hpp"
#include "util/timestamp.hpp"

namespace wendro::cluster {

// The carried record's `updated_at` for the newer-or-equal kinds; null for every other kind.
Timestamp* carried_updated_at(PeerMessage& m);
// Whether a local write of this kind is stamped now (projects, teams, the SSH records).
bool stamped_on_local_write(PeerMessageKind kind);

}  // namespace wendro::cluster
