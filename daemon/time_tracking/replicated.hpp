#pragma once
// A peer's changed time record taken into this node's tables: kept when it is newer than the
// stored copy (by its `updated_at`), so that a late, older copy never undoes a change.

#include <optional>

#include "daemon/db/engine/database.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::daemon::time_tracking {

// The message this node's clients are told of the stored record; none when the copy was older
// or the change is not a time record.
Result<std::optional<ServerMessage>> store_replicated_time_record(db::Database& db, const PeerMessage& change);

}  // namespace wendro::daemon::time_tracking
