#pragma once
// The listing entry of one watch token. The claims a token carries are signed and read by
// util/watch, next to the signature code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"

namespace wendro {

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
