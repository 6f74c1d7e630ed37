#pragma once
// Cryptography of the watch API: the node's watch key, signed capabilities, the per-token
// secret (recomputed from the token id, never stored), request and response signatures, and
// approval fingerprints.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"
#include "util/identity/node_identity.hpp"
#include "util/json/value.hpp"

namespace wendro::watch {

inline constexpr std::string_view kCapabilityLabel = "wendro-watchcap-v1\n";  // 19 bytes
inline constexpr std::string_view kResponseWord = "resp";
inline constexpr std::size_t kMaxCapability = 1024;

struct WatchTokenClaims {
  std::uint64_t v = 1;
  std::string node;  // the issuing node's identity, 64 lowercase hex characters
  std::string tid;   // the token id
  std::vector<std::string> scopes;
  std::optional<std::int64_t> exp;  // Unix seconds; none: never expires
  bool operator==(const WatchTokenClaims&) const = default;
};

// Compact JSON with the keys v, node, tid, scopes, exp in this order ("exp" null when none).
std::string write_claims_json(const WatchTokenClaims& claims);
Result<WatchTokenClaims> read_claims_json(std::string_view text);

Result<crypto::Key32> load_or_create_watch_key(const std::filesystem::path& path);
Result<crypto::Key32> parse_watch_key(const std::filesystem::path& path, std::string_view bytes);

Result<std::string> new_token_id();
bool is_token_id(std::string_view text);
crypto::Key32 token_secret_for(const crypto::Key32& key, std::string_view text);

Result<std::string> sign_capability(const identity::IdentityKeyPair& node, const WatchTokenClaims& claims);
std::string format_watch_token(std::string_view capability, const crypto::Key32& token_secret);
Result<WatchTokenClaims> verify_capability(std::string_view capability, const crypto::Key32& node_public_key);

std::string request_signing_text(std::string_view method, std::string_view path, crypto::ByteView body,
                                 std::string_view timestamp, std::string_view nonce);
bool verify_request_signature(const crypto::Key32& token_secret, std::string_view method, std::string_view path,
                              crypto::ByteView body, std::string_view timestamp, std::string_view nonce,
                              std::string_view signature);
std::string sign_request(const crypto::Key32& token_secret, std::string_view method, std::string_view path,
                         crypto::ByteView body, std::string_view timestamp, std::string_view nonce);
std::string sign_response(const crypto::Key32& token_secret, std::string_view nonce, std::string_view request_signature,
                          std::uint16_t status, crypto::ByteView body);

// What names one version of an agent's tool permission request: lowercase hex SHA-256 of the
// canonical JSON of {"agent_id", "request_id", "tool_name", "input"}. A device approving must
// repeat it, so an approval made on a stale screen does not go through.
std::string request_digest(std::string_view agent_id, std::string_view request_id, std::string_view tool_name,
                                 const json::Value& input);
// Compact JSON with every object's entries sorted by key bytes.
void canonical_json(const json::Value& value, std::string& out);

}  // namespace wendro::watch
