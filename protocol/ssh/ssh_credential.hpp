#pragma once
// A saved SSH credential (a private key or a password that several connections share) in its
// client form, which holds no secret, and its stored form, which holds it enciphered.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class SshCredentialKind : std::uint8_t { Key, Password };
REC_DECLARE(SshCredentialKind)

struct SshCredential {
  Uuid id;
  std::optional<Uuid> node_id;
  std::string name;
  SshCredentialKind kind{};
  bool passphrase_set = false;
  Timestamp created_at;
  Timestamp updated_at;
};
REC_DECLARE(SshCredential)

struct SshCredentialRecord {
  Uuid id;
  std::string name;
  SshCredentialKind kind{};
  std::string secret_enc;  // the key or password, enciphered by the SSH store
  std::optional<std::string> passphrase_enc;
  Timestamp created_at;
  Timestamp updated_at;
};
REC_DECLARE(SshCredentialRecord)

}  // namespace wendro
