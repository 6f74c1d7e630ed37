#pragma once
// A saved SSH connection in its two forms: the client form, which holds no secret, and the
// stored form that nodes replicate, which holds the secrets enciphered.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "protocol/ssh/ssh_auth_method.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct SshConnection {
  Uuid id;
  std::optional<Uuid> node_id;  // the node that runs ssh; none: the node the client is on
  std::string name;
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  std::optional<std::string> remote_dir;
  SshAuthMethod auth;
  std::vector<std::string> extra_args;
  Timestamp created_at;
  Timestamp updated_at;
};
REC_DECLARE(SshConnection)

// One row of a node's connection table. `auth_method` is the method's tag text, unchecked
// here; the `*_enc` texts are enciphered by the SSH store and opaque to this record.
struct SshConnectionRecord {
  Uuid id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::optional<std::string> remote_dir;
  std::string auth_method;
  std::optional<std::string> key_path;
  std::optional<std::string> password_enc;
  std::optional<std::string> passphrase_enc;
  std::optional<std::string> key_enc;
  std::optional<Uuid> credential_id;
  std::vector<std::string> extra_args;
  Timestamp created_at;
  Timestamp updated_at;
};
REC_DECLARE(SshConnectionRecord)

// Why a connection's check before connecting refused to open a terminal.
enum class SshFailureReason : std::uint8_t { AuthRejected, HostKeyChanged, Unreachable };
REC_DECLARE(SshFailureReason)

}  // namespace wendro
