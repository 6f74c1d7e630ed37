#pragma once
// The tagged values of pairing: why a node refused a pairing, what a client asks a node to do
// with its pairing secret, and what lets one node adopt another.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/rec/declared.hpp"

namespace wendro {

// Which kind of pairing secret a node has: a generated code or a custom password.
enum class PairingKind : std::uint8_t { Generated, Custom };
REC_DECLARE(PairingKind)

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
