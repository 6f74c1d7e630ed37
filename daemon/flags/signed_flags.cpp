/*
 * Reads, verifies, caches and reloads the signed flags document, and builds the FeatureService at
 * start-up. At start, load_feature_flags settles the install id, then verifies the cached
 * flags.json as strictly as a download before using it. Later, accept_signed_flags takes each
 * downloaded body through parsing, verification and an issue-time check before it replaces the
 * cache and the service's flags. Both files are written through a temporary file and a rename. The
 * cache keeps the signatures, so the next start can verify it again.
 */
#include "daemon/flags/signed_flags.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "daemon/config/defaults.hpp"
#include "daemon/core/logging.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/text/unicode.hpp"
#include "util/uuid.hpp"

namespace wendro::config {
namespace fs = std::filesystem;
using update::RemoteFlagState;

namespace {

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::features");
  return l;
}

// One bad state fails the whole document, as parse_signed_flags passes the error on. A `percent`
// beside any state other than rollout is ignored.
Result<RemoteFlagState> read_state(const json::Value& v) {
  if (!v.is_object()) return fail("a flag state must be an object");
  const json::Value* state = v.find("state");
  if (!state || !state->is_string()) return fail("a flag state needs a text `state`");
  const std::string& s = state->as_string();
  if (s == "off") return RemoteFlagState{RemoteFlagState::Kind::off, 0};
  if (s == "on") return RemoteFlagState{RemoteFlagState::Kind::on, 0};
  if (s == "beta") return RemoteFlagState{RemoteFlagState::Kind::beta, 0};
  if (s == "rollout") {
    const json::Value* p = v.find("percent");
    // The range is checked before the cast to eight bits, where 256 would otherwise wrap to 0.
    if (!p || !p->is_unsigned() || p->as_unsigned() > 255) return fail("a rollout needs a `percent` from 0 to 255");
    return RemoteFlagState{RemoteFlagState::Kind::rollout, static_cast<std::uint8_t>(p->as_unsigned())};
  }
  return failf("unknown flag state {:?}", s);
}

// The opening brace gets no indent because it follows the flag's key on the same line; `indent` is
// for the lines after it.
void append_state(std::string& out, const RemoteFlagState& s, std::string_view indent) {
  using K = RemoteFlagState::Kind;
  std::string_view name = s.kind == K::off ? "off" : s.kind == K::on ? "on" : s.kind == K::beta ? "beta" : "rollout";
  out += "{\n";
  out += indent;
  out += "  \"state\": ";
  json::append_json_string(out, name);
  if (s.kind == K::rollout) out += fmt::format(",\n{}  \"percent\": {}", indent, s.percent);
  out += "\n";
  out += indent;
  out += "}";
}

// Makes a refused body fit for an error message: it is cut to 200 bytes, and what doesn't form a
// UTF-8 sequence is replaced.
std::string first_bytes_lossy(std::string_view body) {
  std::string_view head = body.substr(0, 200);
  std::string out;
  // Invalid UTF-8 becomes U+FFFD; a sequence cut at the end counts as invalid.
  for (std::size_t i = 0; i < head.size();) {
    unsigned char c = static_cast<unsigned char>(head[i]);
    // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is
    // 14, so 3; 0xF0 >> 3 is 30, so 4. A stray continuation byte such as 0x80 matches none and
    // gives 0.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n != 0 && i + n <= head.size();
    // Each following byte must have the form 10xxxxxx, which shifted right by 6 is 2.
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(head[i + k]) >> 6) == 2;
    if (ok) {
      out.append(head.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte, so a valid character after a broken lead byte is still kept. A
      // three-byte character cut after two bytes gives two replacements.
      ++i;
    }
  }
  return out;
}

}  // namespace

FlagsVerifier pinned_flags_verifier() {
  return [](const update::SignedRemoteFlags& doc) { return update::verify_remote_flags(doc); };
}

// The returned verifier owns the keys, so it can outlive the caller's vector.
FlagsVerifier flags_verifier_with(std::vector<update::PinnedReleaseKey> keys) {
  return [keys = std::move(keys)](const update::SignedRemoteFlags& doc) { return update::verify_remote_flags(doc, keys); };
}

// Checks the shape alone: an empty `signatures` array passes, and nothing in the result may be
// relied on until a FlagsVerifier has accepted it. Unknown top-level members are ignored.
Result<update::SignedRemoteFlags> parse_signed_flags(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return fail(json::describe(text, v.error()));
  if (!v->is_object()) return fail("expected an object");
  update::SignedRemoteFlags doc;
  const json::Value* issued = v->find("issued_at");
  if (!issued || !issued->is_unsigned()) return fail("`issued_at` must be an unsigned integer");
  doc.issued_at = issued->as_unsigned();
  const json::Value* flags = v->find("flags");
  if (!flags || !flags->is_object()) return fail("`flags` must be an object");
  for (const auto& m : flags->as_object()) {
    auto s = read_state(m.value);
    if (!s) return std::unexpected(std::move(s.error()).context(fmt::format("flag {}", m.key)));
    doc.flags[m.key] = *s;
  }
  const json::Value* sigs = v->find("signatures");
  if (!sigs || !sigs->is_array()) return fail("`signatures` must be an array");
  for (const auto& s : sigs->as_array()) {
    const json::Value* id = s.is_object() ? s.find("key_id") : nullptr;
    const json::Value* sig = s.is_object() ? s.find("sig") : nullptr;
    if (!id || !id->is_string() || !sig || !sig->is_string()) return fail("a signature needs text `key_id` and `sig`");
    doc.signatures.push_back({id->as_string(), sig->as_string()});
  }
  return doc;
}

// The output must stay readable by parse_signed_flags, since load_feature_flags reads it back at
// the next start.
std::string write_signed_flags(const update::SignedRemoteFlags& doc) {
  std::string out = fmt::format("{{\n  \"issued_at\": {},\n  \"flags\": {{", doc.issued_at);
  bool first = true;
  for (const auto& [id, state] : doc.flags) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    json::append_json_string(out, id);
    out += ": ";
    append_state(out, state, "    ");
  }
  // `first` is still true if there were no flags, so the braces close at once as {}.
  out += first ? "}" : "\n  }";
  out += ",\n  \"signatures\": [";
  first = true;
  for (const auto& s : doc.signatures) {
    out += first ? "\n    {\n      \"key_id\": " : ",\n    {\n      \"key_id\": ";
    first = false;
    json::append_json_string(out, s.key_id);
    out += ",\n      \"sig\": ";
    json::append_json_string(out, s.sig);
    out += "\n    }";
  }
  out += first ? "]" : "\n  ]";
  out += "\n}";
  return out;
}

// Readers of `path` see the old content or the new, not a half-written file, and a failed write
// leaves the old file in place. The temporary file sits in the same folder so that the rename
// needn't cross file systems. flags.json goes through flags.tmp, install_id through
// install_id.tmp.
Result<void> replace_file_via_tmp(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp.replace_extension("tmp");
  if (auto w = platform::write_private_file(tmp, bytes); !w)
    return std::unexpected(std::move(w.error()).context(fmt::format("writing {}", tmp.string())));
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return failf("renaming {} to {}: {}", tmp.string(), path.string(), ec.message());
  return {};
}

// A missing or malformed id is replaced by a new one, but a file that can't be read is an error
// and stays untouched. That matters because the id decides rollouts where there is no cluster
// token: a new one could switch flags.
Result<std::string> load_install_id(const fs::path& data_dir) {
  fs::path path = data_dir / "install_id";
  std::error_code ec;
  // symlink_status doesn't follow links, so a dangling link counts as present and fails in the
  // read instead of being replaced.
  if (fs::exists(fs::symlink_status(path, ec))) {
    auto text = platform::read_file(path);
    if (!text) return std::unexpected(std::move(text.error()).context(fmt::format("reading {}", path.string())));
    if (auto id = Uuid::parse(text::trim_unicode_space(*text))) return id->to_string();
    log().warn("feature flags: install id is malformed - replacing it", {daemon::kv("path", path)});
  }
  std::string id = Uuid::v4().to_string();
  if (auto w = replace_file_via_tmp(path, id); !w) return std::unexpected(w.error());
  return id;
}

// Puts flags.json beside the manifest, or under a base address that doesn't end in .json:
// h/rel/manifest.json and h/rel/ both give h/rel/flags.json. A blank address gives nullopt, and
// flag_refresh_pass then skips the fetch.
std::optional<std::string> flags_url(std::string_view manifest_url) {
  std::string_view u = text::trim_unicode_space(manifest_url);
  while (!u.empty() && u.back() == '/') u.remove_suffix(1);
  if (u.empty()) return std::nullopt;
  std::size_t scheme = u.find("://");
  // The search starts after "://", so the scheme's slashes aren't taken for the path and a bare
  // host ending in .json isn't cut off.
  std::size_t path_start = u.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (path_start != std::string_view::npos) {
    std::size_t last = u.rfind('/');
    if (last >= path_start && u.substr(last + 1).ends_with(".json")) u = u.substr(0, last);
  }
  return std::string(u) + "/flags.json";
}

UpdateSection effective_update_settings(const DaemonConfig& config) {
  return config.update ? *config.update : default_update_section();
}

// The held document is read here and replaced further down under separate locks, so calls for one
// service must not overlap; flag_refresh_task awaits each pass before the next. On any error the
// service and the cache stay as they were.
Result<void> accept_signed_flags(FeatureService& service, const fs::path& cache_path, std::string_view body,
                                 const FlagsVerifier& verify) {
  auto doc = parse_signed_flags(body);
  if (!doc) return failf("flags.json is not a signed flags document (first 200 bytes: {})", first_bytes_lossy(body));
  auto verified = verify(*doc);
  if (!verified) return std::unexpected(std::move(verified.error()).context("flags.json does not verify"));
  // Issue times may not go back. With 100 held, 99 is refused, 101 goes on, and another 100 passes
  // only if its flags are equal, in which case nothing is rewritten.
  if (auto held = service.accepted()) {
    if (doc->issued_at == held->issued_at) {
      if (doc->flags == held->flags) return {};
      return failf("refusing flags.json issued at {}: it differs from the accepted document with the same issue time",
                   doc->issued_at);
    }
    if (doc->issued_at < held->issued_at)
      return failf("refusing flags.json issued at {}: older than the accepted document issued at {} (a replay)",
                   doc->issued_at, held->issued_at);
  }
  // A failed cache write is only logged: the flags still take effect now, but the next start won't
  // find this document in the cache.
  if (auto w = replace_file_via_tmp(cache_path, write_signed_flags(*doc)); !w)
    log().warn("feature flags: cannot cache flags.json", {daemon::kv("error", w.error().to_string())});
  log().info("feature flags: accepted a signed flags.json",
             {daemon::kv("issued_at", verified->issued_at), daemon::kv("key_id", verified->key_id)});
  service.set_accepted({verified->key_id, verified->issued_at, verified->flags});
  service.set_remote_flags(verified->flags);
  return {};
}

// Always returns a service. Trouble with the install id or the cache is logged, and start-up goes
// on with a temporary id or without remote flags.
std::shared_ptr<FeatureService> load_feature_flags(const DaemonConfig& config, const fs::path& data_dir,
                                                   const FlagsVerifier& verify) {
  std::string install_id;
  if (auto id = load_install_id(data_dir)) {
    install_id = std::move(*id);
  } else {
    install_id = Uuid::v4().to_string();
    log().warn("feature flags: cannot persist install id - using one for this run only",
               {daemon::kv("error", id.error().to_string())});
  }

  std::optional<update::VerifiedFlags> cached;
  fs::path path = data_dir / "flags.json";
  // The stream gives no reason for a failed open, so errno is cleared first and saved at once,
  // before another call can change it.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  const int open_errno = errno;
  if (!in) {
    // No cache yet (or a link to none) is the normal first start.
    if (open_errno != ENOENT)
      log().warn("feature flags: cannot read cached flags.json",
                 {daemon::kv("path", path),
                  daemon::kv("error", open_errno ? std::generic_category().message(open_errno) : "open failed")});
  } else {
    // Room for one byte over the limit tells a file of exactly the limit, which is accepted, from
    // a longer one without reading all of it.
    std::string bytes(kFlagsFileLimit + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // A file shorter than the buffer sets the eof and fail bits, which is normal here; bad() picks
    // out real read errors.
    if (in.bad()) {
      log().warn("feature flags: cannot read cached flags.json", {daemon::kv("path", path), daemon::kv("error", "read failed")});
    } else if (bytes.size() > kFlagsFileLimit) {
      log().warn("feature flags: cached flags.json is too large - ignoring it",
                 {daemon::kv("path", path), daemon::kv("limit", kFlagsFileLimit)});
    } else if (auto doc = parse_signed_flags(bytes); !doc) {
      log().warn("feature flags: cached flags.json is not a signed flags document - ignoring it",
                 {daemon::kv("path", path), daemon::kv("error", doc.error().to_string())});
    } else if (auto v = verify(*doc); !v) {
      log().warn("feature flags: cached flags.json does not verify - ignoring it",
                 {daemon::kv("path", path), daemon::kv("error", v.error().to_string())});
    } else {
      cached = std::move(*v);
    }
  }

  FeatureInputs inputs;
  inputs.node_overrides = config.features;
  inputs.cluster = config.cluster_features.value_or(ClusterFeatureConfig{});
  inputs.rollout_identity = rollout_identity(config, install_id);
  // Having no update section counts as fetching being on.
  bool fetch = !config.update || config.update->fetch_flags;
  if (cached && fetch) inputs.remote = cached->flags;
  auto service = std::make_shared<FeatureService>(std::move(inputs), std::move(install_id));
  // Recorded even if fetching is off: accept_signed_flags then still refuses older documents, and
  // flag_refresh_pass can restore these flags once fetching is turned on.
  if (cached) service->set_accepted({cached->key_id, cached->issued_at, cached->flags});
  return service;
}

}  // namespace wendro::config
