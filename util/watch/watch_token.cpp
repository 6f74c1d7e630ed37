/*
 * Issues and checks the credentials of the watch API. The node's identity key signs a token's
 * claims into a capability, while the watch key yields that token's secret by HMAC, so the secret
 * can be recomputed whenever it is needed. That secret then keys the signatures of requests and
 * responses, and each signer and its verifier must build the same text byte for byte. The watch
 * key is read from an owner-only file, or made on first use. Approval digests stand apart: they
 * use no key, only sorted JSON and SHA-256.
 */
#include "util/watch/watch_token.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/base64.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/crypto/random.hpp"
#include "util/crypto/secure.hpp"
#include "util/identity/private_file.hpp"
#include "util/json/integers.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"

namespace wendro::watch {
namespace fs = std::filesystem;
namespace {

std::string to_hex(const crypto::Key32& k) { return crypto::hex32(k); }

// Tells three outcomes apart: an error for a repeated key, a null pointer for an absent one, and
// otherwise a pointer into `obj`, which must outlive it. The scan goes on after a match, since
// stopping there would let a second value for the same key pass unnoticed.
Result<const json::Value*> member(const json::Value& obj, std::string_view key) {
  const json::Value* found = nullptr;
  for (const json::Member& m : obj.as_object()) {
    if (m.key != key) continue;
    if (found) return failf("duplicate field `{}`", key);
    found = &m.value;
  }
  return found;
}

std::string base64url_text(crypto::ByteView b) { return base64::encode_url(b); }

}  // namespace

std::string write_claims_json(const WatchTokenClaims& c) {
  json::Writer w;
  w.begin_object();
  w.key("v");
  w.unsigned_int(c.v);
  w.key("node");
  w.string(c.node);
  w.key("tid");
  w.string(c.tid);
  w.key("scopes");
  w.begin_array();
  for (const auto& s : c.scopes) w.string(s);
  w.end_array();
  w.key("exp");
  if (c.exp)
    w.signed_int(*c.exp);
  else
    w.null();
  w.end_object();
  return w.take();
}

// Checks each field by hand and stops at the first problem. Fields with other names are ignored,
// and the values themselves (version, node, token id) are left to verify_capability.
Result<WatchTokenClaims> read_claims_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(json::describe(text, parsed.error()));
  if (!parsed->is_object()) return fail("invalid type: expected struct WatchTokenClaims");
  WatchTokenClaims c;
  auto v = member(*parsed, "v");
  if (!v) return std::unexpected(v.error());
  if (!*v) return fail("missing field `v`");
  if (!(*v)->is_unsigned()) return fail("invalid type for `v`: expected an unsigned integer");
  c.v = (*v)->as_unsigned();
  for (auto [key, out] : {std::pair{"node", &c.node}, {"tid", &c.tid}}) {
    auto f = member(*parsed, key);
    if (!f) return std::unexpected(f.error());
    if (!*f) return failf("missing field `{}`", key);
    if (!(*f)->is_string()) return failf("invalid type for `{}`: expected a string", key);
    *out = (*f)->as_string();
  }
  auto scopes = member(*parsed, "scopes");
  if (!scopes) return std::unexpected(scopes.error());
  if (!*scopes) return fail("missing field `scopes`");
  if (!(*scopes)->is_array()) return fail("invalid type for `scopes`: expected a sequence");
  for (const json::Value& s : (*scopes)->as_array()) {
    if (!s.is_string()) return fail("invalid type for `scopes`: expected a string");
    c.scopes.push_back(s.as_string());
  }
  auto exp = member(*parsed, "exp");
  if (!exp) return std::unexpected(exp.error());
  // An absent `exp` and a null one both mean no expiry. A value that does not convert to i64 has
  // to be an error, because an empty optional would otherwise turn it into a token that never
  // expires.
  if (*exp && !(*exp)->is_null()) {
    c.exp = json::to_i64(**exp);
    if (!c.exp) return fail("invalid type for `exp`: expected i64");
  }
  return c;
}

// Surrounding white space is trimmed first, as the stored file ends in a newline. Just 32 decoded
// bytes are accepted, and the decoded buffer is wiped on the wrong-length path as well as after
// the copy.
Result<crypto::Key32> parse_watch_key(const fs::path& path, std::string_view bytes) {
  auto decoded = base64::decode_url(text::trim_unicode_space(bytes));
  if (!decoded || decoded->size() != 32) {
    if (decoded) crypto::secure_zero(*decoded);
    return failf("{} is not a watch key", path.string());
  }
  crypto::Key32 key{};
  std::copy(decoded->begin(), decoded->end(), key.begin());
  crypto::secure_zero(*decoded);
  return key;
}

Result<crypto::Key32> load_or_create_watch_key(const fs::path& path) {
  // An empty optional means there is no key file yet and leads to creation. An unreadable or
  // malformed file is an error instead, so an existing key is not replaced, which would change the
  // secret of every token derived from it.
  auto read = [&]() -> Result<std::optional<crypto::Key32>> {
    auto text = identity::read_owner_only_file(path);
    if (!text) return std::unexpected(std::move(text.error()).context(fmt::format("failed to read {}", path.string())));
    if (!*text) return std::optional<crypto::Key32>{};
    auto key = parse_watch_key(path, **text);
    crypto::secure_zero(**text);
    if (!key) return std::unexpected(key.error());
    return std::optional<crypto::Key32>(*key);
  };
  auto existing = read();
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return **existing;

  auto key = crypto::random_array<32>();
  if (!key) return std::unexpected(key.error());
  std::string content = base64::encode_url(*key) + "\n";
  auto created = identity::create_private_file(path, crypto::as_bytes(content));
  crypto::secure_zero(content);
  if (created) return *key;
  // Only losing the race to create the file is recoverable. The caller then gets the key on disk
  // and not its own random one, so both processes derive the same token secrets.
  if (!created.error().already_exists) return std::unexpected(created.error().error);
  auto winner = read();  // another process created it first
  if (!winner) return std::unexpected(winner.error());
  if (!*winner) return failf("failed to read {}", path.string());
  return **winner;
}

Result<std::string> new_token_id() {
  // 16 random bytes become the 32 hex characters that is_token_id asks for.
  auto bytes = crypto::random_array<16>();
  if (!bytes) return std::unexpected(bytes.error());
  return crypto::hex_encode(*bytes);
}

bool is_token_id(std::string_view text) { return crypto::is_lower_hex_of(text, 32); }

// The same key and text give the same secret every time, so nothing per token has to be kept to
// check its requests.
crypto::Key32 token_secret_for(const crypto::Key32& key, std::string_view text) {
  return crypto::hmac_sha256(key, crypto::as_bytes(text));
}

Result<std::string> sign_capability(const identity::IdentityKeyPair& node, const WatchTokenClaims& claims) {
  std::string payload = base64url_text(crypto::as_bytes(write_claims_json(claims)));
  // The label is signed but not sent: verify_capability puts it back in front. It keeps a
  // signature made by the identity key for another purpose from passing as a capability.
  std::string signed_text = std::string(kCapabilityLabel) + payload;
  auto sig = identity::sign_with_identity(node, crypto::as_bytes(signed_text));
  return payload + "." + base64url_text(sig);
}

// The result has four parts joined by dots: the prefix, the claims, their signature and the
// secret. The capability supplies the middle two.
std::string format_watch_token(std::string_view capability, const crypto::Key32& token_secret) {
  return "wch1." + std::string(capability) + "." + base64url_text(token_secret);
}

// The order matters: length, shape and signature are settled before the claims are parsed, so the
// JSON reader sees only text the node signed. Scopes and expiry are returned as read; comparing
// `exp` with the clock is left to the caller.
Result<WatchTokenClaims> verify_capability(std::string_view capability, const crypto::Key32& node_public_key) {
  if (capability.size() > kMaxCapability) return fail("capability too long");
  auto dot = capability.find('.');
  if (dot == std::string_view::npos) return fail("malformed capability");
  std::string_view p = capability.substr(0, dot), s = capability.substr(dot + 1);
  auto sig_bytes = base64::decode_url(s);
  if (!sig_bytes) return fail("not base64url");
  if (sig_bytes->size() != 64) return fail("malformed capability");
  crypto::Signature64 sig{};
  std::copy(sig_bytes->begin(), sig_bytes->end(), sig.begin());
  // The signature covers the payload text as received, not claims written out again, so key order
  // and spacing need not be reproduced here.
  std::string signed_text = std::string(kCapabilityLabel) + std::string(p);
  if (!identity::verify_identity_signature({node_public_key}, crypto::as_bytes(signed_text), sig))
    return fail("bad capability signature");
  auto payload = base64::decode_url(p);
  if (!payload) return fail("not base64url");
  auto claims = read_claims_json(crypto::as_text(*payload));
  if (!claims) return std::unexpected(std::move(claims.error()).context("malformed capability claims"));
  if (claims->v != 1) return fail("unsupported capability version");
  if (claims->node != to_hex(node_public_key)) return fail("capability is for another node");
  if (!is_token_id(claims->tid)) return fail("malformed token id");
  return claims;
}

// The body enters as a hash of fixed length, so newlines inside it cannot shift the other fields,
// and an empty body still fills its line. A GET of /a gives "GET", "/a", 64 hex characters, the
// timestamp and the nonce, each on its own line.
std::string request_signing_text(std::string_view method, std::string_view path, crypto::ByteView body,
                                 std::string_view timestamp, std::string_view nonce) {
  return fmt::format("{}\n{}\n{}\n{}\n{}", method, path, crypto::hex32(crypto::sha256(body)), timestamp, nonce);
}

std::string sign_request(const crypto::Key32& token_secret, std::string_view method, std::string_view path,
                         crypto::ByteView body, std::string_view timestamp, std::string_view nonce) {
  auto tag = crypto::hmac_sha256(token_secret,
                                 crypto::as_bytes(request_signing_text(method, path, body, timestamp, nonce)));
  return base64url_text(tag);
}

bool verify_request_signature(const crypto::Key32& token_secret, std::string_view method, std::string_view path,
                              crypto::ByteView body, std::string_view timestamp, std::string_view nonce,
                              std::string_view signature) {
  auto given = base64::decode_url(signature);
  if (!given) return false;
  // The tag is recomputed and compared in constant time, so the time taken does not reveal how
  // many leading bytes were right.
  auto expected = crypto::hmac_sha256(token_secret,
                                      crypto::as_bytes(request_signing_text(method, path, body, timestamp, nonce)));
  return crypto::constant_time_eq(*given, expected);
}

std::string sign_response(const crypto::Key32& token_secret, std::string_view nonce, std::string_view request_signature,
                          std::uint16_t status, crypto::ByteView body) {
  // The leading word separates this text from a request's, which starts with its method and is
  // keyed by the same secret. Including the request's signature ties the response to that one
  // request.
  std::string text = fmt::format("{}\n{}\n{}\n{}\n{}", kResponseWord, nonce, request_signature, status,
                                 crypto::hex32(crypto::sha256(body)));
  return base64url_text(crypto::hmac_sha256(token_secret, crypto::as_bytes(text)));
}

// Appends to `out` without clearing it, which lets the recursion build one string. {"b":1,"a":[2]}
// comes out as {"a":[2],"b":1}; arrays keep their order, since it carries meaning.
void canonical_json(const json::Value& value, std::string& out) {
  if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const json::Value& e : value.as_array()) {
      if (!first) out.push_back(',');
      first = false;
      canonical_json(e, out);
    }
    out.push_back(']');
    return;
  }
  if (value.is_object()) {
    std::vector<const json::Member*> entries;
    for (const json::Member& m : value.as_object()) entries.push_back(&m);
    // Pointers are sorted so that no values are copied. The stable sort keeps repeated keys in
    // their given order, so the output stays deterministic.
    std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->key < b->key; });
    out.push_back('{');
    bool first = true;
    for (const json::Member* m : entries) {
      if (!first) out.push_back(',');
      first = false;
      json::append_json_string(out, m->key);
      out.push_back(':');
      canonical_json(m->value, out);
    }
    out.push_back('}');
    return;
  }
  json::Writer w;
  w.value(value);
  out += w.str();
}

std::string request_digest(std::string_view agent_id, std::string_view request_id, std::string_view tool_name,
                                 const json::Value& input) {
  // The order here does not matter: canonical_json writes agent_id, input, request_id, tool_name.
  json::Value obj(json::Object{{"agent_id", json::Value(agent_id)},
                               {"request_id", json::Value(request_id)},
                               {"tool_name", json::Value(tool_name)},
                               {"input", input}});
  std::string text;
  canonical_json(obj, text);
  return crypto::hex32(crypto::sha256(crypto::as_bytes(text)));
}

}  // namespace wendro::watch
