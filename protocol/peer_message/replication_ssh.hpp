#pragma once
// The replication payloads of stored SSH connections and credentials: the whole record on a
// change, the id on a removal.

#include "protocol/rec/declared.hpp"
#include "protocol/ssh/ssh_connection.hpp"
#include "protocol/ssh/ssh_credential.hpp"
#include "util/uuid.hpp"

namespace wendro::peer_message {

struct SshConnectionUpserted {
  SshConnectionRecord record;
};
REC_DECLARE(SshConnectionUpserted)

struct SshConnectionRemoved {
  Uuid id;
};
REC_DECLARE(SshConnectionRemoved)

struct SshCredentialUpserted {
  SshCredentialRecord record;
};
REC_DECLARE(SshCredentialUpserted)

struct SshCredentialRemoved {
  Uuid id;
};
REC_DECLARE(SshCredentialRemoved)

}  // namespace wendro::peer_message
