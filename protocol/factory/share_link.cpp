/*
 * Writes and reads the two text forms of a share. An invite link is built as a query string and
 * taken apart again key by key, first collecting values and then checking that the needed ones
 * arrived. A credential is a prefix, the share id, a dot and the secret, split at the first dot.
 * Writer and reader must agree on key names and prefixes, so change them in pairs.
 */
#include "protocol/factory/share_link.hpp"

#include "protocol/rec/declare.hpp"
#include "util/text/ascii.hpp"
#include "util/text/hex_digit.hpp"
#include "util/text/percent.hpp"

namespace wendro {

// The invite code and the credential's secret each let their holder in: never printed.
REC_RECORD(ShareLinkInfo, F(share_id).req(), F(node_identity).req(), F(label).def(), F(invite_code).req().secret(),
           F(addresses).def(), F(tunnel_endpoint).opt_or_none(), F(relay).opt_or_none())
REC_RECORD(ShareCredential, F(share_id).req(), F(secret).req().secret())

namespace {

// Writes the '&' first, so a pair must already stand in `out`. Keys go in unencoded and have to be
// plain query text.
void add_pair(std::string& out, std::string_view key, std::string_view value) {
  out += '&';
  out += key;
  out += '=';
  out += text::percent_encode(value);
}

// Upper-case hex is refused, so that one identity has a single spelling; the link reader lowers
// the text before it asks.
bool is_node_identity(std::string_view s) {
  if (s.size() != 64) return false;
  for (const char c : s)
    if (text::hex_digit_value(c) < 0 || (c >= 'A' && c <= 'F')) return false;
  return true;
}

}  // namespace

std::string share_link_text(const ShareLinkInfo& link) {
  std::string out(kShareLinkPrefix);
  out += "v=1&share=";
  out += link.share_id.to_string();
  add_pair(out, "id", link.node_identity);
  add_pair(out, "name", link.label);
  add_pair(out, "code", link.invite_code);
  for (const std::string& address : link.addresses) add_pair(out, "addr", address);
  if (link.tunnel_endpoint) add_pair(out, "tunnel", *link.tunnel_endpoint);
  if (link.relay) add_pair(out, "relay", *link.relay);
  return out;
}

Result<ShareLinkInfo> parse_share_link(std::string_view text) {
  text = text::trim_space(text);
  if (!text.starts_with(kShareLinkPrefix)) return fail("not a factory share link (wendro://factory-share?...)");
  text.remove_prefix(kShareLinkPrefix.size());

  ShareLinkInfo link;
  std::optional<std::string> version, identity, code;
  bool has_share = false;
  while (!text.empty()) {
    // Without a further '&', `amp` is npos: the piece is the whole rest and the text is emptied,
    // which ends the loop.
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view raw = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Decoding comes before the key is looked at, so a malformed value fails the link even under
    // an unknown key, which is otherwise ignored. A key without '=' reads as an empty value.
    std::optional<std::string> value = text::percent_decode(raw, text::Plus::space);
    if (!value) return failf("malformed '{}' in the link", key);

    if (key == "v") {
      version = std::move(*value);
    } else if (key == "id") {
      identity = text::ascii_lower(*value);
    } else if (key == "name") {
      link.label = std::move(*value);
    } else if (key == "code") {
      code = std::move(*value);
    } else if (key == "share") {
      auto id = Uuid::parse(*value);
      if (!id) return fail("malformed share id");
      link.share_id = *id;
      has_share = true;
    } else if (key == "addr") {
      // Addresses add up over repeated keys, whereas a repeated single value such as "name" keeps
      // the last one.
      if (!value->empty()) link.addresses.push_back(std::move(*value));
    } else if (key == "tunnel") {
      if (!value->empty()) link.tunnel_endpoint = std::move(*value);
    } else if (key == "relay") {
      if (!value->empty()) link.relay = std::move(*value);
    }
  }

  // A link without "v" ends here too, since an empty optional never equals "1".
  if (version != "1") return fail("this share link needs a newer Wendro");
  if (!identity) return fail("the link names no node identity");
  if (!is_node_identity(*identity)) return fail("the link's node identity is malformed");
  // Trimming serves only this test; the code is kept with its spaces.
  if (!code || text::trim_space(*code).empty()) return fail("the link carries no invite code");
  // A relay alone does not count as a way to reach the node.
  if (link.addresses.empty() && !link.tunnel_endpoint) return fail("the link names no address to reach the sharing node");
  if (!has_share) return fail("the link names no share");
  link.node_identity = std::move(*identity);
  link.invite_code = std::move(*code);
  return link;
}

std::string share_credential_text(const ShareCredential& credential) {
  std::string out(kShareCredentialPrefix);
  out += credential.share_id.to_string();
  out += '.';
  out += credential.secret;
  return out;
}

std::optional<ShareCredential> parse_share_credential(std::string_view text) {
  if (text.size() <= kShareCredentialPrefix.size() || !text.starts_with(kShareCredentialPrefix)) return std::nullopt;
  text.remove_prefix(kShareCredentialPrefix.size());
  const std::size_t dot = text.find('.');
  // Refuses an empty secret as well as a missing dot; later dots stay part of the secret.
  if (dot == std::string_view::npos || dot + 1 == text.size()) return std::nullopt;
  auto id = Uuid::parse(text.substr(0, dot));
  if (!id) return std::nullopt;
  return ShareCredential{*id, std::string(text.substr(dot + 1))};
}

}  // namespace wendro
