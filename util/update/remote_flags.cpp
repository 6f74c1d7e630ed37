/*
 * Builds the exact text that a flag document's signatures cover and checks the document against
 * the release keys. Verification rebuilds that text from the parsed fields, so signer and verifier
 * must produce the same bytes: any change to the layout here invalidates existing signatures.
 */
#include "util/update/remote_flags.hpp"

#include <fmt/format.h>

#include "util/text/quote_for_error.hpp"

namespace wendro::update {
namespace {
// Ids go unescaped into a line-based text. Barring spaces, newlines and "=" keeps an id from
// posing as another field or line.
bool valid_flag_id(std::string_view id) {
  auto lower_alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (id.empty() || id.size() > 64 || !lower_alnum(id[0])) return false;
  for (char c : id)
    if (!lower_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}
}  // namespace

// A flag "a" at 25 percent gives the line "flag=a state=rollout percent=25". One bad id or percent
// fails the whole document.
Result<std::string> flags_signing_text(std::uint64_t issued_at, const RemoteFlags& flags) {
  std::string out = fmt::format("{}\nissued_at={}\n", kFlagsHeader, issued_at);
  for (const auto& [id, state] : flags) {
    if (!valid_flag_id(id)) return failf("invalid flag id {}", text::quote_for_error(id));
    out += "flag=" + id + " state=";
    switch (state.kind) {
      case RemoteFlagState::Kind::off: out += "off"; break;
      case RemoteFlagState::Kind::beta: out += "beta"; break;
      case RemoteFlagState::Kind::on: out += "on"; break;
      case RemoteFlagState::Kind::rollout:
        if (state.percent > 100)
          return failf("flag {}: rollout percent must be from 0 to 100, got {}", id, state.percent);
        out += fmt::format("rollout percent={}", state.percent);
        break;
    }
    out += "\n";
  }
  return out;
}

Result<VerifiedFlags> verify_remote_flags(const SignedRemoteFlags& doc, std::span<const PinnedReleaseKey> keys) {
  auto text = flags_signing_text(doc.issued_at, doc.flags);
  if (!text) return std::unexpected(text.error());
  auto key_id = verify_release_signature(crypto::as_bytes(*text), doc.signatures, keys);
  if (!key_id)
    return std::unexpected(std::move(key_id.error()).context(fmt::format("flags.json issued at {}", doc.issued_at)));
  // The flags returned are the same ones the signed text was built from.
  return VerifiedFlags{std::move(*key_id), doc.issued_at, doc.flags};
}

Result<VerifiedFlags> verify_remote_flags(const SignedRemoteFlags& doc) {
  auto keys = trusted_release_keys();
  if (!keys) return std::unexpected(keys.error());
  return verify_remote_flags(doc, *keys);
}

}  // namespace wendro::update
