#pragma once
// The replication payloads of sessions: the whole snapshot on a change, the id on a removal.
// Kept apart from the other records' payloads: most files that send or read session changes
// need no other record type.

#include "protocol/rec/declared.hpp"
#include "protocol/session/snapshot.hpp"
#include "util/uuid.hpp"

namespace wendro::peer_message {

struct SessionUpserted {
  SessionSnapshot session;
};
REC_DECLARE(SessionUpserted)

struct SessionRemoved {
  Uuid session_id;
};
REC_DECLARE(SessionRemoved)

}  // namespace wendro::peer_message
