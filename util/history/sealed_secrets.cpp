/*
 * Replaces the secret values of a configuration document with sealed text, opens them again, or
 * masks them for display. All three rest on one walk that finds values under secret keys and gives
 * each its dotted path. Sealing and fingerprinting both work on the same small TOML payload made
 * from the value, so equal secrets can be recognised without being opened. The dotted path is
 * authenticated with the sealed bytes, so the walk must produce the same path when opening as it
 * did when sealing.
 */
#include "util/history/sealed_secrets.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/crypto/aead.hpp"
#include "util/base64.hpp"
#include "util/crypto/random.hpp"
#include "util/text/unicode.hpp"
#include "util/toml/parser.hpp"
#include "util/toml/writer.hpp"

namespace wendro::history {
namespace {

// Stored values are recognised by this prefix; with a different one, text sealed earlier would
// pass for a plain value.
constexpr std::string_view kSealedPrefix = "enc:v1:";
constexpr std::string_view kFpMarker = "|fp:";
constexpr std::size_t kNonceSize = 12;

std::string display_form(std::string_view fingerprint) { return fmt::format("<encrypted secret, fp {}>", fingerprint); }

// Carries the current path in a shared vector, pushed and popped around each step. Array positions
// become components, as in a.1.b, so a sealed value moved to another position no longer opens. The
// first error from the visitor ends the walk.
Result<void> walk(toml::Node& node, std::vector<std::string>& path, const SecretVisitor& visit) {
  auto dotted = [&] {
    std::string out;
    for (const auto& p : path) {
      if (!out.empty()) out += ".";
      out += p;
    }
    return out;
  };
  if (node.is_table()) {
    toml::Table& table = node.as_table();
    // Sorting pointers gives a fixed visiting order without rearranging the table. The visitor may
    // replace values, but must not add or remove entries, or the pointers could dangle.
    std::vector<toml::Entry*> entries;
    for (auto& e : table) entries.push_back(&e);
    std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->key < b->key; });
    for (toml::Entry* e : entries) {
      path.push_back(e->key);
      // A secret value goes to the visitor whole, even if it is a table or array.
      Result<void> r = is_secret_key(e->key) ? visit(dotted(), e->value) : walk(e->value, path, visit);
      path.pop_back();
      if (!r) return r;
    }
  } else if (node.is_array()) {
    toml::Array& array = node.as_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
      path.push_back(std::to_string(i));
      auto r = walk(array[i], path, visit);
      path.pop_back();
      if (!r) return r;
    }
  }
  return {};
}

Result<toml::Node> parse_document(std::string_view text, std::string_view what) {
  auto parsed = toml::parse(text);
  if (!parsed) return std::unexpected(parsed.error().with_source(text).to_error().context(std::string(what)));
  return std::move(*parsed);
}

}  // namespace

Result<void> walk_secret_values(toml::Node& document, const SecretVisitor& visit) {
  std::vector<std::string> path;
  return walk(document, path, visit);
}

// Wrapping the value in a table lets any type survive the round trip: the number 5 and the string
// "5" yield different payloads, hence different fingerprints.
Result<std::string> secret_payload_text(const toml::Node& value) {
  toml::Table root;
  root.push_back({"v", {}, value});
  return toml::write_sorted(toml::Node(std::move(root)));
}

Result<std::string> write_config_document(const toml::Node& document) { return toml::write_sorted(document); }

// Splits at the first marker, which base64 text cannot contain. "enc:v1:QUJD|fp:12ab" gives "QUJD"
// and "12ab"; neither part is checked here. The views point into the argument, which must outlive
// them.
std::optional<SealedParts> parse_sealed_value(std::string_view text) {
  if (text.size() < kSealedPrefix.size() || !text.starts_with(kSealedPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kSealedPrefix.size());
  auto marker = rest.find(kFpMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  return SealedParts{rest.substr(0, marker), rest.substr(marker + kFpMarker.size())};
}

Result<void> seal_secret_value(const HistoryKey& key, const std::string& path, toml::Node& value) {
  auto payload = secret_payload_text(value);
  if (!payload) return std::unexpected(std::move(payload.error()).context("serializing a secret"));
  // GCM must not see the same nonce twice under one key, so each sealing draws a new one. The same
  // secret therefore seals to different text each time, and only the fingerprint shows that it is
  // unchanged.
  auto nonce = crypto::random_array<kNonceSize>();
  if (!nonce) return std::unexpected(nonce.error());
  auto sealed = crypto::aead_seal(crypto::Aead::aes256_gcm, key.sealing_key(), *nonce, crypto::as_bytes(*payload),
                                  crypto::as_bytes(path));
  if (!sealed) return std::unexpected(std::move(sealed.error()).context(fmt::format("encrypting {}", path)));
  // The nonce is stored in front of the sealed bytes, where open_secret_value expects it.
  crypto::Bytes all(nonce->begin(), nonce->end());
  crypto::append(all, *sealed);
  // Assigned last, so a failure above leaves the value as it was.
  value = toml::Node(std::string(kSealedPrefix) + base64::encode(all) + std::string(kFpMarker) +
                     key.fingerprint(crypto::as_bytes(*payload)));
  return {};
}

void open_secret_value(const HistoryKey* key, const std::string& path, toml::Node& value,
                       std::vector<std::string>& unresolved) {
  // Values that are not sealed text count as plain: they stay and are not reported as unresolved.
  if (!value.is_string()) return;
  auto parts = parse_sealed_value(value.as_string());
  if (!parts) return;
  if (!key) {
    unresolved.push_back(path);
    return;
  }
  auto bytes = base64::decode(parts->sealed_bytes_base64);
  // The length has to be checked before subspan splits off the nonce.
  if (!bytes || bytes->size() < kNonceSize + crypto::kAeadTagSize) {
    unresolved.push_back(path);
    return;
  }
  crypto::ByteView all(*bytes);
  // Fails for another key, altered bytes or a path other than the one used for sealing.
  auto plain = crypto::aead_open(crypto::Aead::aes256_gcm, key->sealing_key(), all.subspan(0, kNonceSize),
                                 all.subspan(kNonceSize), crypto::as_bytes(path));
  if (!plain || !text::is_valid_utf8(crypto::as_text(*plain))) {
    unresolved.push_back(path);
    return;
  }
  auto doc = toml::parse(crypto::as_text(*plain));
  const toml::Node* v = doc ? doc->find("v") : nullptr;
  if (!v) {
    unresolved.push_back(path);
    return;
  }
  value = *v;
}

// The visitor reports success even for a value that fails to open, so one bad value does not keep
// the rest from being opened.
std::vector<std::string> open_secret_values(toml::Node& document, const HistoryKey* key) {
  std::vector<std::string> unresolved;
  (void)walk_secret_values(document, [&](const std::string& path, toml::Node& value) -> Result<void> {
    open_secret_value(key, path, value, unresolved);
    return {};
  });
  return unresolved;
}

Result<std::string> seal_config(std::string_view text, const HistoryKey& key) {
  auto doc = parse_document(text, "parsing config");
  if (!doc) return std::unexpected(doc.error());
  // Each sealed value takes the place of the text it came from, so comments and layout stay as
  // the user wrote them. A secret that is a table of its own (a header, dotted keys) has no one
  // place in the text: then the document is written out anew.
  struct Splice {
    toml::Span at;
    std::string with;
  };
  std::vector<Splice> splices;
  bool in_place = true;
  auto walked = walk_secret_values(*doc, [&](const std::string& path, toml::Node& value) -> Result<void> {
    // Read before sealing, which replaces the node and its position in the text.
    const toml::Span at = value.span();
    const bool one_place = at.size() > 0 && (value.is_table() ? value.is_inline_table() : !value.is_array_of_tables());
    if (auto r = seal_secret_value(key, path, value); !r) return r;
    // Sealing goes on for the remaining values, since the whole document is then written from the
    // parsed tree.
    if (!one_place) in_place = false;
    else splices.push_back({at, toml::quote_string(value.as_string())});
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  if (in_place) {
    // The walk runs in key order, but splicing needs text order. Spans do not overlap, because
    // nothing beneath a secret value is visited separately.
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.at.begin < b.at.begin; });
    std::string out;
    std::size_t from = 0;
    for (const Splice& s : splices) {
      // For a value at 6 to 11, this copies the text up to 6, adds the sealed string and continues
      // from 11.
      out.append(text.substr(from, s.at.begin - from));
      out += s.with;
      from = s.at.end;
    }
    // Without any secrets this copies the whole text unchanged.
    out.append(text.substr(from));
    return out;
  }
  auto out = write_config_document(*doc);
  if (!out) return std::unexpected(std::move(out.error()).context("serializing sealed config"));
  return out;
}

// Fingerprints the same payload as seal_secret_value, so an unchanged secret shows the same mask
// here as in a stored version sealed under the same key. Without a key the secrets are still
// hidden, but cannot be compared.
Result<std::string> mask_current_config(std::string_view text, const HistoryKey* key) {
  auto doc = parse_document(text, "parsing config");
  if (!doc) return std::unexpected(doc.error());
  auto walked = walk_secret_values(*doc, [&](const std::string&, toml::Node& value) -> Result<void> {
    if (!key) {
      value = toml::Node(display_form("unknown"));
      return {};
    }
    auto payload = secret_payload_text(value);
    if (!payload) return std::unexpected(std::move(payload.error()).context("serializing a secret"));
    value = toml::Node(display_form(key->fingerprint(crypto::as_bytes(*payload))));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  auto out = write_config_document(*doc);
  if (!out) return std::unexpected(std::move(out.error()).context("serializing config"));
  return out;
}

// Needs no key, because the fingerprint stands in clear beside the sealed bytes.
Result<std::string> mask_config_version(std::string_view text) {
  auto doc = parse_document(text, "parsing config version");
  if (!doc) return std::unexpected(doc.error());
  (void)walk_secret_values(*doc, [&](const std::string&, toml::Node& value) -> Result<void> {
    std::optional<SealedParts> parts;
    if (value.is_string()) parts = parse_sealed_value(value.as_string());
    // A secret that is not in sealed form is masked as "unknown" rather than shown.
    value = toml::Node(display_form(parts ? parts->fingerprint : "unknown"));
    return {};
  });
  auto out = write_config_document(*doc);
  if (!out) return std::unexpected(std::move(out.error()).context("serializing config version"));
  return out;
}

// Takes the bytes as given, without the payload wrapping. To match the masks above, pass the
// result of secret_payload_text, not the bare secret.
std::string secret_fingerprint_text(const HistoryKey& key, std::string_view bytes) {
  return display_form(key.fingerprint(crypto::as_bytes(bytes)));
}

}  // namespace wendro::history
