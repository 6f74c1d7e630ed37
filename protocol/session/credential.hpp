#pragma once
// The session credential: the text a node hands one of its sessions (or a coding tool) in
// place of its own token. "wsc1." + base64url(compact SessionGrant JSON) + "." +
// base64url(HMAC-SHA256 of everything before the last dot), both without padding. Only the
// node that holds the signing key can make or check one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/session/grant.hpp"
#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro {

// A four-character format tag and a dot; clients tell a credential by this prefix alone.
inline constexpr std::string_view kSessionCredentialPrefix = "wsc1.";
inline constexpr std::size_t kSessionCredentialMaxBytes = 2048;

inline bool is_session_credential_text(std::string_view text) { return text.starts_with(kSessionCredentialPrefix); }

// HMAC-SHA256 keyed with the admin token over a fixed 28-byte label and the scope (the node id,
// or "standalone" outside a cluster).
crypto::Key32 session_signing_key(std::string_view admin_token, std::string_view scope);

std::string encode_session_credential(const crypto::Key32& key, const SessionGrant& grant);

// Why a presented text is not a credential of this node. Deliberately coarse: the handshake
// only needs to tell "not a credential" from "signed, but the grant does not read".
enum class CredentialRefusal { malformed, bad_signature, bad_grant };

// The session a credential text says it belongs to, its signature unchecked: only for choosing
// where a failed sign-in is counted, never for trusting the text.
std::optional<Uuid> claimed_credential_session(std::string_view text);

// The grant of a text this key signed. The signature is checked (in constant time) before the
// grant is read.
std::expected<SessionGrant, CredentialRefusal> decode_session_credential(const crypto::Key32& key,
                                                                        std::string_view text);

}  // namespace wendro
