#pragma once
// Watch tokens: the claims a token carries (signed by its node) and the listing entry of one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"

namespace wendro {

struct WatchTokenClaims {
  std::uint64_t v = 1;        // claims format version
  std::string node;           // the issuing node's identity, 64 lowercase hex characters
  std::string tid;            // the token id
  std::vector<std::string> scopes;
  std::optional<std::int64_t> exp;  // seconds since the Unix epoch; none: never expires
};
REC_DECLARE(WatchTokenClaims)

enum class WatchScope : std::uint8_t { Read, Act, Message, Terminal };
REC_DECLARE(WatchScope)

// Never holds the token's secret.
struct WatchTokenInfo {
  std::string id;  // any text, not read as a UUID
  std::string label;
  std::vector<WatchScope> scopes;
  Timestamp created_at;
  std::optional<Timestamp> last_used_at;
  std::optional<Timestamp> expires_at;
  std::optional<Timestamp> revoked_at;
};
REC_DECLARE(WatchTokenInfo)

}  // namespace wendro
