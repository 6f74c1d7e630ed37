#pragma once
// The text forms of a factory share: the invite link the home hands its partner (one line,
// "wendro://factory-share?" and a query), and the credential the guest presents once the invite
// is accepted (a version prefix, the share id and a random secret).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro {

// What an invite link carries: the share, how to reach the home node, and the invite code.
struct ShareLinkInfo {
  Uuid share_id;
  std::string node_identity;  // 64 lower-case hex characters
  std::string label;          // empty when the link names none
  std::string invite_code;
  std::vector<std::string> addresses;  // in link order
  std::optional<std::string> tunnel_endpoint;
  std::optional<std::string> relay;
  bool operator==(const ShareLinkInfo&) const = default;
};
REC_DECLARE(ShareLinkInfo)

// A share credential split into its share and its secret.
struct ShareCredential {
  Uuid share_id;
  std::string secret;
  bool operator==(const ShareCredential&) const = default;
};
REC_DECLARE(ShareCredential)

inline constexpr std::string_view kShareLinkPrefix = "wendro://factory-share?";
// The credential format's version: four letters or digits and a dot.
inline constexpr std::string_view kShareCredentialPrefix = "wfs1.";

// Every value but the share id percent-encoded; tunnel and relay only when present.
std::string share_link_text(const ShareLinkInfo& link);

// The first fault found, as a text for the client: a malformed value stops the reading at once,
// then the version, the node identity, the invite code, a way to reach the home and the share
// are checked in that order.
Result<ShareLinkInfo> parse_share_link(std::string_view text);

// The prefix, the share id, the secret; the secret is random, 64 lower-case hex characters.
std::string share_credential_text(const ShareCredential& credential);
// None when the text does not have the credential's form; the secret is not checked here.
std::optional<ShareCredential> parse_share_credential(std::string_view text);

}  // namespace wendro
