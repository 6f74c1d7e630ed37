#pragma once
// The tagged values of pairing: why a node refused a pairing, what a client asks a node to do
// with its pairing secret, and what lets one node adopt another.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

// Which kind of pairing secret a node has: a generated code or a custom password.
enum class PairingKind : std::uint8_t { Generated, Custom };
REC_DECLARE(PairingKind)

// The state of a node's pairing secret as clients see it.
enum class PairingState : std::uint8_t { None, Active, Weak, Expired, Locked };
REC_DECLARE(PairingState)

// Whether a node accepts pairing and in what state its secret is; never the secret itself.
// Times are ms since the Unix epoch.
struct PairingStatus {
  PairingState state{};
  std::optional<PairingKind> kind;
  bool single_use = false;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> expires_at;  // none: never expires
  std::optional<std::int64_t> locked_until;
};
REC_DECLARE(PairingStatus)

// One node in the outcome of a cluster token rotation.
struct TokenRotationNode {
  Uuid node_id;
  std::string name;
  std::optional<std::string> reason;  // why a node is still pending: "offline" or the failure text
};
REC_DECLARE(TokenRotationNode)

struct PairFailure {
  struct NotEnabled {};
  struct Weak {};
  struct Expired {};
  struct Locked {
    std::int64_t until_ms = 0;  // when the lock ends, ms since the Unix epoch
  };
  struct InvalidProof {};
  struct Malformed {};
  std::variant<NotEnabled, Weak, Expired, Locked, InvalidProof, Malformed> v;
};
REC_DECLARE(PairFailure::Locked)
REC_DECLARE(PairFailure)

struct PairingSecretRequest {
  // No member initialisers in the first alternative (see protocol/rec/README.md).
  struct Generate {
    std::optional<std::uint64_t> expires_in_secs;  // none: never expires
    bool single_use;
  };
  struct Custom {
    std::string secret;  // secret
    std::optional<std::uint64_t> expires_in_secs;
    bool single_use = false;
  };
  struct Clear {};
  std::variant<Generate, Custom, Clear> v;
};
REC_DECLARE(PairingSecretRequest::Generate)
REC_DECLARE(PairingSecretRequest::Custom)
REC_DECLARE(PairingSecretRequest)

struct AdoptCredential {
  struct PairingCode {
    std::string code;  // secret
  };
  struct Token {
    std::string token;  // secret
  };
  std::variant<PairingCode, Token> v;
};
REC_DECLARE(AdoptCredential::PairingCode)
REC_DECLARE(AdoptCredential::Token)
REC_DECLARE(AdoptCredential)

}  // namespace wendro
