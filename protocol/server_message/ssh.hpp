#pragma once
// Payloads of the SSH replies: saved connections, connecting, key installs and the vault of
// reusable credentials. None carries a key, password or passphrase: connections and
// credentials travel as their client views. `node_id` is the answering node's id as text.

#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "protocol/ssh/ssh_connection.hpp"
#include "protocol/ssh/ssh_credential.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct SshConnections {
  std::string node_id;
  std::vector<SshConnection> connections;
};
REC_DECLARE(SshConnections)

struct SshConnectionSaved {
  std::string node_id;
  SshConnection connection;
};
REC_DECLARE(SshConnectionSaved)

struct SshConnectionDeleted {
  std::string node_id;
  Uuid id;
};
REC_DECLARE(SshConnectionDeleted)

// The probe raised no objection and a terminal session that runs ssh was started.
struct SshConnected {
  std::string node_id;
  Uuid connection_id;
  Uuid session_id;
};
REC_DECLARE(SshConnected)

// The probe showed that the login cannot succeed; no session was started.
struct SshConnectFailed {
  std::string node_id;
  Uuid connection_id;
  SshFailureReason reason{};
  std::string detail;  // the probe's last lines of output
  std::optional<std::string> public_key;   // the OpenSSH line of the key the connection uses
  std::optional<std::string> fingerprint;  // "SHA256:" and the unpadded base64 digest
};
REC_DECLARE(SshConnectFailed)

struct SshKeyInstalled {
  std::string node_id;
  Uuid connection_id;
};
REC_DECLARE(SshKeyInstalled)

struct SshCredentials {
  std::string node_id;
  std::vector<SshCredential> credentials;
};
REC_DECLARE(SshCredentials)

struct SshCredentialSaved {
  std::string node_id;
  SshCredential credential;
};
REC_DECLARE(SshCredentialSaved)

struct SshCredentialDeleted {
  std::string node_id;
  Uuid id;
};
REC_DECLARE(SshCredentialDeleted)

// A connection's own secret moved into the vault; `reused` when an identical one was there.
struct SshSecretMovedToVault {
  std::string node_id;
  SshConnection connection;
  SshCredential credential;
  bool reused = false;
};
REC_DECLARE(SshSecretMovedToVault)

struct SshError {
  std::string node_id;
  std::string message;
};
REC_DECLARE(SshError)

}  // namespace wendro::server_message
