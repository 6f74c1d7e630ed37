#pragma once
// Signed feature-flag documents: their signed text and the check against the release keys.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/update/release/signature.hpp"

namespace wendro::update {

inline constexpr std::string_view kFlagsHeader = "wendro-flags-v1";

struct RemoteFlagState {
  enum class Kind { off, beta, rollout, on } kind = Kind::off;
  std::uint8_t percent = 0;  // rollout only
  bool operator==(const RemoteFlagState&) const = default;
};

// std::map visits the ids in ascending byte order.
using RemoteFlags = std::map<std::string, RemoteFlagState>;

struct SignedRemoteFlags {
  std::uint64_t issued_at = 0;
  RemoteFlags flags;
  std::vector<ReleaseSignature> signatures;
};

struct VerifiedFlags {
  std::string key_id;
  std::uint64_t issued_at = 0;
  RemoteFlags flags;
};

Result<std::string> flags_signing_text(std::uint64_t issued_at, const RemoteFlags& flags);
Result<VerifiedFlags> verify_remote_flags(const SignedRemoteFlags& doc, std::span<const PinnedReleaseKey> keys);
Result<VerifiedFlags> verify_remote_flags(const SignedRemoteFlags& doc);

}  // namespace wendro::update
