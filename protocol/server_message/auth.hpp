#pragma once
// Payloads of the connection handshake (authentication, identity proof, pairing) and of the
// general failure and notice replies.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/node/client_notice.hpp"
#include "protocol/pairing/pairing.hpp"
#include "protocol/rec/declared.hpp"

namespace wendro::server_message {

struct AuthResult {
  bool success = false;
  std::optional<std::string> message;
  std::optional<std::string> daemon_version;
  std::optional<std::string> platform;       // operating system and processor, "linux-x64"
  std::optional<std::string> cluster_token;  // only for a client that may hold it
  std::optional<std::string> node_name;
  std::optional<std::string> build_date;
  std::optional<std::string> connection_id;
};
REC_DECLARE(AuthResult)

// The node's proof that it knows the client's token, before the client sends it.
struct IdentityProof {
  std::string node_id;  // UUID text, not checked; empty when the node has none
  std::string node_proof;
  std::optional<std::string> cluster_proof;
};
REC_DECLARE(IdentityProof)

struct PairChallenge {
  PairingKind kind{};
  std::string salt;  // hex text of 16 bytes
  std::uint32_t iterations = 0;
  std::string server_nonce;  // hex text of 32 bytes
};
REC_DECLARE(PairChallenge)

struct PairResult {
  bool success = false;
  std::optional<PairFailure> failure;
  std::optional<std::string> server_proof;
  std::optional<std::string> node_id;  // plain text, need not be a UUID
  std::optional<std::string> token;
  std::optional<std::string> cluster_token;
};
REC_DECLARE(PairResult)

struct PairingSecretSet {
  std::optional<std::string> code;  // the generated pairing code
  std::optional<std::string> link;  // the pairing link; it carries the code
  PairingStatus status;
};
REC_DECLARE(PairingSecretSet)

struct Error {
  std::string message;
};
REC_DECLARE(Error)

struct UnsupportedRequest {
  std::string request_type;  // the request's "type", cut to 64 characters, or "unknown"
  std::string message;
};
REC_DECLARE(UnsupportedRequest)

struct ClientNotice {
  wendro::ClientNotice notice;
};
REC_DECLARE(ClientNotice)

}  // namespace wendro::server_message
