/*
 * Turns update manifests from JSON into checked artifacts and writes them back as JSON. Reading
 * and verifying are separate steps: read_manifest_json and read_artifact_json check structure and
 * types, while verify_manifest and verify_artifact check field values and signatures. Both sides
 * of signing depend on artifact_signing_text, which validates an artifact and lays its fields out
 * as the exact bytes a signature covers. Code that acts on an artifact should take it from a
 * VerifiedManifest, whose version and build date are worked out from the verified artifacts.
 */
#include "util/update/release/manifest.hpp"

#include <fmt/format.h>

#include "util/crypto/hex.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/quote_for_error.hpp"
#include "util/update/release/version.hpp"

namespace wendro::update {
namespace {

// Indexed by the numeric value of ArtifactKind, in both directions, so the order must follow the
// enumerators. The texts are also part of the signed bytes; renaming one invalidates existing
// signatures for that kind.
constexpr std::string_view kKindTexts[] = {"daemon", "cli", "app_installer", "android_apk"};

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_alnum(char c) { return is_lower_alnum(c) || (c >= 'A' && c <= 'Z'); }

// One to 32 characters, starting with a letter or digit: linux-x64 passes, -linux and Linux do
// not. Slashes and line breaks are excluded, which keeps the kind/platform label and the signing
// text unambiguous.
bool valid_platform(std::string_view p) {
  if (p.empty() || p.size() > 32 || !is_lower_alnum(p[0])) return false;
  for (char c : p)
    if (!is_lower_alnum(c) && c != '-') return false;
  return true;
}

// The first character must be a letter or digit, so names such as .. or -x are refused, and no
// path separator can occur anywhere in the name.
bool valid_filename(std::string_view f) {
  if (f.empty() || f.size() > 255 || !is_alnum(f[0])) return false;
  for (char c : f)
    if (!is_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

bool valid_build_date(std::string_view d) {
  if (d.empty()) return true;
  // A d stands for any digit and every other character for itself, so 2024-01-02T03:04:05Z matches
  // with its 20 characters. The fixed width lets verify_manifest compare dates as plain strings.
  constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:ddZ";
  if (d.size() != kPattern.size()) return false;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (kPattern[i] == 'd' ? !(d[i] >= '0' && d[i] <= '9') : d[i] != kPattern[i]) return false;
  }
  return true;
}

// ---- JSON reading ----

class FieldReader {
 public:
  // Keeps views and a reference, no copies, so the text and the parsed value must outlive the
  // reader. The value must already be known to be an object. Members that nobody asks for are
  // ignored.
  FieldReader(std::string_view text, const json::Value& object, std::string_view what)
      : text_(text), object_(object), what_(what) {}

  // The member's value, none when absent; a repeated key is an error.
  Result<const json::Value*> get(std::string_view key) const {
    // The scan goes on after a match, because a second member with the same key has to be
    // reported. Success has two forms: a pointer, or null for an absent member.
    const json::Value* found = nullptr;
    for (const json::Member& m : object_.as_object()) {
      if (m.key != key) continue;
      if (found) return failf("duplicate field `{}` in {}{}", key, what_, json::position_suffix(text_, m.key_end));
      found = &m.value;
    }
    return found;
  }
  Result<const json::Value*> require(std::string_view key) const {
    auto v = get(key);
    // An error from get passes through unchanged; only a successful null becomes a missing field
    // error, placed at the end of the object.
    if (v && !*v) return failf("missing field `{}` in {}{}", key, what_, json::position_suffix(text_, object_.end()));
    return v;
  }
  Result<std::string> string(std::string_view key, bool required) const {
    auto v = required ? require(key) : get(key);
    if (!v) return std::unexpected(v.error());
    // Reached with null only for an optional field, which then reads as an empty string. A member
    // that is present but not a string, JSON null included, fails even when optional.
    if (!*v) return std::string();
    if (!(*v)->is_string()) return type_error(key, **v, "a string");
    return (*v)->as_string();
  }
  // A required array member whose elements `read_element(text, element)` reads into `out`.
  template <class T, class ReadElement>
  Result<void> array(std::string_view key, std::vector<T>& out, ReadElement read_element) const {
    auto v = require(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_array()) return type_error(key, **v, "an array");
    for (const json::Value& element : (*v)->as_array()) {
      // The first bad element ends the read. Elements before it are already in out, so a caller
      // must drop out on failure.
      auto item = read_element(text_, element);
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
    return {};
  }
  std::unexpected<Error> type_error(std::string_view key, const json::Value& v, std::string_view expected) const {
    return std::unexpected(
        Error::format("invalid type for `{}` in {}: expected {}{}", key, what_, expected, json::position_suffix(text_, v.end())));
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  const json::Value& object_;
  std::string_view what_;
};

// Takes both strings as they are; whether the key is known and the signature matches is left to
// verify_artifact.
Result<ReleaseSignature> read_signature(std::string_view text, const json::Value& v) {
  if (!v.is_object())
    return failf("invalid type: expected a release signature object{}", json::position_suffix(text, v.end()));
  FieldReader r(text, v, "a release signature");
  auto key_id = r.string("key_id", true);
  if (!key_id) return std::unexpected(key_id.error());
  auto sig = r.string("sig", true);
  if (!sig) return std::unexpected(sig.error());
  return ReleaseSignature{std::move(*key_id), std::move(*sig)};
}

// Checks types and the kind only. Ranges and formats wait for artifact_signing_text, so a size of
// 0 can be read here but is refused at verification.
Result<RemoteArtifact> read_artifact(std::string_view text, const json::Value& v) {
  if (!v.is_object()) return failf("invalid type: expected an artifact object{}", json::position_suffix(text, v.end()));
  FieldReader r(text, v, "an artifact");
  RemoteArtifact a;
  auto kind = r.string("kind", true);
  if (!kind) return std::unexpected(kind.error());
  auto parsed_kind = artifact_kind_from_text(*kind);
  if (!parsed_kind)
    return failf("unknown artifact kind {}, expected one of `daemon`, `cli`, `app_installer`, `android_apk`",
                 text::quote_for_error(*kind));
  a.kind = *parsed_kind;
  // The two arrays are paired by index: names[i] is stored through strings[i]. A new string field
  // needs an entry at the same place in both.
  std::string* strings[] = {&a.platform, &a.filename, &a.sha256, &a.url, &a.build_date, &a.version};
  const char* names[] = {"platform", "filename", "sha256", "url", "build_date", "version"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // build_date is the one optional field and stays empty when absent.
    auto s = r.string(names[i], std::string_view(names[i]) != "build_date");
    if (!s) return std::unexpected(s.error());
    *strings[i] = std::move(*s);
  }
  auto size = r.require("size");
  if (!size) return std::unexpected(size.error());
  if (!(*size)->is_unsigned()) return r.type_error("size", **size, "an unsigned integer");
  a.size = (*size)->as_unsigned();
  if (auto ok = r.array("signatures", a.signatures, read_signature); !ok) return std::unexpected(ok.error());
  return a;
}

}  // namespace

std::string_view artifact_kind_text(ArtifactKind kind) { return kKindTexts[static_cast<int>(kind)]; }

// The position in the table is the enumerator's value: cli stands at index 1, so it gives
// static_cast<ArtifactKind>(1). The match is exact, including case.
std::optional<ArtifactKind> artifact_kind_from_text(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kKindTexts); ++i)
    if (kKindTexts[i] == text) return static_cast<ArtifactKind>(i);
  return std::nullopt;
}

// Validation comes before formatting, so signer and verifier refuse the same malformed artifacts.
// The url is not part of the text: a file can move to another address without a new signature,
// because sha256 and size are what tie the signature to its bytes.
Result<std::string> artifact_signing_text(const RemoteArtifact& a) {
  std::string_view k = artifact_kind_text(a.kind);
  if (!valid_platform(a.platform)) return failf("{}: invalid platform {}", k, text::quote_for_error(a.platform));
  // Built once the platform is known to be valid, so later messages can name the artifact as, for
  // example, cli/linux-x64.
  std::string label = fmt::format("{}/{}", k, a.platform);
  if (!parse_release_version(a.version))
    return failf("{}: invalid version {} (expected X.Y.Z without leading zeros)", label,
                 text::quote_for_error(a.version));
  if (!valid_filename(a.filename)) return failf("{}: invalid filename {}", label, text::quote_for_error(a.filename));
  if (!crypto::is_lower_hex_of(a.sha256, 64))
    return failf("{}: sha256 must be 64 lowercase hex characters, got {}", label, text::quote_for_error(a.sha256));
  if (a.size < 1 || a.size > kMaxArtifactSize)
    return failf("{}: size must be from 1 to {}, got {}", label, kMaxArtifactSize, a.size);
  if (!valid_build_date(a.build_date))
    return failf("{}: build_date must be empty or YYYY-MM-DDTHH:MM:SSZ, got {}", label,
                 text::quote_for_error(a.build_date));
  // One name=value line per field in fixed order, with a line feed after the last one. An empty
  // build_date still gets its line, build_date=. Any change to order, names or spacing alters the
  // signed bytes and invalidates existing signatures.
  return fmt::format("{}\nkind={}\nplatform={}\nversion={}\nfilename={}\nsha256={}\nsize={}\nbuild_date={}\n",
                     kArtifactHeader, k, a.platform, a.version, a.filename, a.sha256, a.size, a.build_date);
}

Result<VerifiedArtifact> verify_artifact(const RemoteArtifact& artifact, std::span<const PinnedReleaseKey> keys) {
  auto text = artifact_signing_text(artifact);
  if (!text) return std::unexpected(text.error());
  // The signing text is rebuilt from the parsed fields, so the signature does not depend on how
  // the JSON was spaced or ordered.
  auto key_id = verify_release_signature(crypto::as_bytes(*text), artifact.signatures, keys);
  if (!key_id)
    return std::unexpected(std::move(key_id.error())
                               .context(fmt::format("{}/{} v{}", artifact_kind_text(artifact.kind), artifact.platform,
                                                    artifact.version)));
  // Holds its own copy of the artifact together with the key id that verification returned.
  return VerifiedArtifact{artifact, std::move(*key_id)};
}

Result<VerifiedArtifact> verify_artifact(const RemoteArtifact& artifact) {
  auto keys = trusted_release_keys();
  if (!keys) return std::unexpected(keys.error());
  return verify_artifact(artifact, *keys);
}

// All or nothing: one artifact that fails rejects the manifest, even when it is for another
// platform. The manifest's own version and build_date are outside the signed text, so they are not
// used; both are derived from the artifacts.
Result<VerifiedManifest> verify_manifest(const RemoteUpdateManifest& manifest, std::span<const PinnedReleaseKey> keys) {
  if (manifest.artifacts.empty()) return fail("the manifest lists no artifacts");
  VerifiedManifest out;
  ReleaseVersion greatest;
  for (const RemoteArtifact& a : manifest.artifacts) {
    // Each kind and platform pair may occur once, which leaves find_artifact with a single
    // possible match. The same platform under two kinds is fine.
    for (const VerifiedArtifact& accepted : out.artifacts)
      if (accepted.artifact.kind == a.kind && accepted.artifact.platform == a.platform)
        return failf("duplicate artifact for {}/{}", artifact_kind_text(a.kind), a.platform);
    auto verified = verify_artifact(a, keys);
    if (!verified) return std::unexpected(verified.error());
    // Dereferenced without a check because verify_artifact has already parsed this version through
    // artifact_signing_text.
    ReleaseVersion v = *parse_release_version(a.version);
    // The first artifact sets the value whatever greatest started as. Versions 1.2.0 and 1.3.0
    // give 1.3.0 in either order.
    if (out.artifacts.empty() || v > greatest) greatest = v;
    // Verified dates are empty or of one fixed shape, so string order is time order and an empty
    // date sorts first. If no artifact has a date, the result stays empty.
    if (a.build_date > out.build_date) out.build_date = a.build_date;
    out.artifacts.push_back(std::move(*verified));
  }
  out.version = greatest.to_string();
  return out;
}

Result<VerifiedManifest> verify_manifest(const RemoteUpdateManifest& manifest) {
  auto keys = trusted_release_keys();
  if (!keys) return std::unexpected(keys.error());
  return verify_manifest(manifest, *keys);
}

// The result points into the manifest's artifact list, so it is valid only while that manifest
// lives unchanged; null means no match.
const VerifiedArtifact* find_artifact(const VerifiedManifest& manifest, ArtifactKind kind, std::string_view platform) {
  for (const VerifiedArtifact& a : manifest.artifacts)
    if (a.artifact.kind == kind && a.artifact.platform == platform) return &a;
  return nullptr;
}

// Nothing is verified here: the result is what the text claims and has to go through
// verify_manifest. A missing build_date reads as empty, while version and artifacts are required.
// An empty artifact list is accepted at this stage and refused there.
Result<RemoteUpdateManifest> read_manifest_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(json::describe(text, parsed.error()));
  if (!parsed->is_object()) return failf("invalid type: expected a manifest object{}", json::position_suffix(text, parsed->end()));
  FieldReader r(text, *parsed, "the manifest");
  RemoteUpdateManifest m;
  auto version = r.string("version", true);
  if (!version) return std::unexpected(version.error());
  m.version = std::move(*version);
  auto build_date = r.string("build_date", false);
  if (!build_date) return std::unexpected(build_date.error());
  m.build_date = std::move(*build_date);
  if (auto ok = r.array("artifacts", m.artifacts, read_artifact); !ok) return std::unexpected(ok.error());
  return m;
}

namespace {

// Shared by both writers, so an artifact looks the same alone and inside a manifest. Member names
// must match those read_artifact asks for.
void write_artifact(json::Writer& w, const RemoteArtifact& a) {
  w.begin_object();
  w.key("kind");
  w.string(artifact_kind_text(a.kind));
  // The first pair spells out its type, from which the braces after it take theirs. Pointers avoid
  // copying the strings.
  for (auto [k, v] : {std::pair{"platform", &a.platform}, {"filename", &a.filename}, {"sha256", &a.sha256}}) {
    w.key(k);
    w.string(*v);
  }
  w.key("size");
  w.unsigned_int(a.size);
  for (auto [k, v] : {std::pair{"url", &a.url}, {"build_date", &a.build_date}, {"version", &a.version}}) {
    w.key(k);
    w.string(*v);
  }
  w.key("signatures");
  w.begin_array();
  for (const ReleaseSignature& s : a.signatures) {
    w.begin_object();
    w.key("key_id");
    w.string(s.key_id);
    w.key("sig");
    w.string(s.sig);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

// Writes the fields as they stand, without validation. An empty build_date is written as an empty
// string, which reads back the same as an absent one.
std::string write_manifest_json(const RemoteUpdateManifest& manifest) {
  json::Writer w;
  w.begin_object();
  w.key("version");
  w.string(manifest.version);
  w.key("build_date");
  w.string(manifest.build_date);
  w.key("artifacts");
  w.begin_array();
  for (const RemoteArtifact& a : manifest.artifacts) write_artifact(w, a);
  w.end_array();
  w.end_object();
  return w.take();
}

std::string write_artifact_json(const RemoteArtifact& artifact, bool pretty) {
  json::Writer w(pretty);
  write_artifact(w, artifact);
  return w.take();
}

// Reads the output of write_artifact_json in either layout. A root that is not an object is
// refused inside read_artifact, and signatures are not checked.
Result<RemoteArtifact> read_artifact_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(json::describe(text, parsed.error()));
  return read_artifact(text, *parsed);
}

}  // namespace wendro::update
