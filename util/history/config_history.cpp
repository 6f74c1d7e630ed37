/*
 * Keeps earlier texts of a config file in a `config-history` folder beside it, each as a sealed
 * `.toml` and a `.json` of metadata sharing one stem. Recording seals the old text, claims a free
 * name, writes the pair and then prunes. Reading goes the other way: the folder is scanned for
 * `.toml` files, each is joined to its metadata, and the result is sorted newest first, an order
 * that lookup and pruning both rely on. No index is held in memory, so each call reads the folder
 * again. Two further helpers list `.sqlite3` snapshots and derive the data folder from the config
 * path.
 */
#include "util/history/config_history.hpp"

#include <algorithm>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <sys/stat.h>

#include "util/crypto/hex.hpp"
#include "util/crypto/random.hpp"
#include "util/history/sealed_secrets.hpp"
#include "util/json/integers.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::history {
namespace fs = std::filesystem;
namespace {

const log::Log kLog("wendro_util::config_history");
constexpr int kMaxNamesPerMilli = 1000;

Result<std::string> random_uuid_v4() {
  auto b = crypto::random_array<16>();
  // Sixteen random bytes become the id once the top four bits of byte 6 say version 4 and the top
  // two of byte 8 hold the variant: 0xAB in byte 6 turns into 0x4B, 0xFF in byte 8 into 0xBF.
  if (!b) return std::unexpected(b.error());
  (*b)[6] = static_cast<std::uint8_t>(((*b)[6] & 0x0F) | 0x40);
  (*b)[8] = static_cast<std::uint8_t>(((*b)[8] & 0x3F) | 0x80);
  std::string hex = crypto::hex_encode(*b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// lstat does not follow links, so a dangling symbolic link also counts as a taken name.
bool name_taken(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

struct NamedFile {
  fs::path path;
  std::string stem;
};

// The files of `folder` named `<stem><extension>` whose stem is valid UTF-8, in listing order;
// none when the folder cannot be opened, those listed so far when listing fails on the way.
std::vector<NamedFile> files_with_extension(const fs::path& folder, std::string_view extension) {
  std::vector<NamedFile> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    // extension() includes the dot, so callers pass ".toml", not "toml". The match is
    // case-sensitive, and only the last extension is cut: "a.b.toml" has the stem "a.b".
    if (p.extension() != extension) continue;
    std::string stem = p.stem().string();
    if (!text::is_valid_utf8(stem)) continue;
    out.push_back({p, std::move(stem)});
  }
  return out;
}

}  // namespace

std::string_view version_action_text(VersionAction a) {
  switch (a) {
    case VersionAction::updated: return "updated";
    case VersionAction::restored: return "restored";
    case VersionAction::pre_update: return "pre_update";
  }
  return "updated";
}

ChangeOrigin daemon_change_origin() { return {"daemon", "", VersionAction::updated}; }

// The keys and action words here must stay in step with read_version_meta(), which requires all
// six fields.
std::string write_version_meta(const VersionMeta& m) {
  json::Writer w(true);
  w.begin_object();
  w.key("id");
  w.string(m.id);
  w.key("at");
  w.signed_int(m.at);
  w.key("action");
  w.string(version_action_text(m.action));
  w.key("actor");
  w.string(m.actor);
  w.key("reason");
  w.string(m.reason);
  w.key("summary");
  w.string(m.summary);
  w.end_object();
  return w.take();
}

// Strict about the six known fields, while an unknown key is ignored unless it appears twice. An
// error here makes list_config_versions() leave the version out.
Result<VersionMeta> read_version_meta(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(json::describe(text, parsed.error()));
  if (!parsed->is_object()) return fail("invalid type: expected struct VersionMeta");
  std::set<std::string> seen;
  for (const auto& m : parsed->as_object())
    if (!seen.insert(m.key).second) return failf("duplicate field `{}`", m.key);
  VersionMeta meta;
  auto text_field = [&](const char* key, std::string& out) -> Result<void> {
    const json::Value* v = parsed->find(key);
    if (!v) return failf("missing field `{}`", key);
    if (!v->is_string()) return failf("invalid type for `{}`: expected a string", key);
    out = v->as_string();
    return {};
  };
  std::string action;
  for (auto [key, out] : {std::pair{"id", &meta.id}, {"action", &action}, {"actor", &meta.actor},
                          {"reason", &meta.reason}, {"summary", &meta.summary}})
    if (auto r = text_field(key, *out); !r) return std::unexpected(r.error());
  const json::Value* at = parsed->find("at");
  if (!at) return fail("missing field `at`");
  const std::optional<std::int64_t> at_ms = json::to_i64(*at);
  if (!at_ms) return fail("invalid type for `at`: expected i64");
  meta.at = *at_ms;
  // A new action needs its word both here and in version_action_text(), or versions saved with it
  // fail to read back.
  if (action == "updated")
    meta.action = VersionAction::updated;
  else if (action == "restored")
    meta.action = VersionAction::restored;
  else if (action == "pre_update")
    meta.action = VersionAction::pre_update;
  else
    return failf("unknown variant `{}`, expected one of `updated`, `restored`, `pre_update`", action);
  return meta;
}

fs::path config_history_dir(const fs::path& config_path) {
  fs::path parent = config_path.parent_path();
  return parent.empty() ? fs::path("config-history") : parent / "config-history";
}

// Saves `old_text`, the text being replaced; `new_text` serves only for the comparison and the
// summary. Returns the new version's name, or an empty optional when there was nothing to save.
Result<std::optional<std::string>> record_config_version(const fs::path& config_path, std::string_view old_text,
                                                         std::string_view new_text, const ChangeOrigin& origin,
                                                         const HistoryKey& key, std::int64_t now_ms,
                                                         const FileWriter& write) {
  // Checked before the action, so even a pre_update snapshot of a blank config is skipped.
  if (text::trim_unicode_space(old_text).empty()) return std::optional<std::string>{};
  // An unchanged text makes no version, except for pre_update, which is a snapshot and needs no
  // change.
  if (old_text == new_text && origin.action != VersionAction::pre_update) return std::optional<std::string>{};
  fs::path dir = config_history_dir(config_path);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("creating {}", dir.string())));

  // Sealed before any file is written, so a sealing failure leaves no partial version.
  auto sealed = seal_config(old_text, key);
  if (!sealed) return std::unexpected(sealed.error());
  std::string summary = origin.action == VersionAction::pre_update
                            ? (origin.reason.empty() ? "snapshot" : origin.reason)
                            : change_summary(old_text, new_text);

  std::string name;
  // The suffix separates versions of the same millisecond: if "1700000000000-0" is taken,
  // "1700000000000-1" is tried, up to "-1000".
  for (int n = 0;; ++n) {
    if (n > kMaxNamesPerMilli) return fail("too many config versions in one millisecond");
    name = fmt::format("{}-{}", now_ms, n);
    if (!name_taken(dir / (name + ".toml"))) break;
  }
  // The text goes first and its metadata second: a version is listed only once both can be read.
  if (auto w = write(dir / (name + ".toml"), *sealed); !w) return std::unexpected(w.error());

  auto id = random_uuid_v4();
  if (!id) return std::unexpected(id.error());
  VersionMeta meta{*id, now_ms, origin.action, origin.actor, origin.reason, summary};
  if (auto w = write(dir / (name + ".json"), write_version_meta(meta)); !w) return std::unexpected(w.error());
  prune_config_versions(dir, now_ms);
  return std::optional<std::string>(name);
}

std::vector<HistoryVersion> list_config_versions(const fs::path& history_dir) {
  std::vector<HistoryVersion> out;
  for (auto& [p, stem] : files_with_extension(history_dir, ".toml")) {
    fs::path meta_path = p;
    meta_path.replace_extension("json");
    std::ifstream in(meta_path, std::ios::binary);
    // This preset error stands when the metadata file cannot be opened, so both kinds of failure
    // share the warning below.
    Result<VersionMeta> meta = fail("cannot read the file");
    if (in) meta = read_version_meta(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!meta) {
      kLog.warn("config history: unreadable version metadata",
                {log::kv("path", meta_path), log::kv("error", meta.error().to_string())});
      // A version skipped here is also out of reach of find_config_version() and
      // prune_config_versions(), which work from this list.
      continue;
    }
    out.push_back({std::move(stem), std::move(*meta), std::move(p)});
  }
  std::stable_sort(out.begin(), out.end(), [](const HistoryVersion& a, const HistoryVersion& b) {
    // Equal times fall back to the name, compared as text in descending order.
    if (a.meta.at != b.meta.at) return a.meta.at > b.meta.at;
    return a.name > b.name;
  });
  return out;
}

std::vector<HistoryVersion> list_config_versions_for(const fs::path& config_path) {
  return list_config_versions(config_history_dir(config_path));
}

// `text` may be a version's file stem or its metadata id; the first match in newest-first order
// wins.
std::optional<HistoryVersion> find_config_version(const fs::path& config_path, std::string_view text) {
  for (auto& v : list_config_versions_for(config_path))
    if (v.name == text || v.meta.id == text) return v;
  return std::nullopt;
}

// Returns the text as stored, still in the form seal_config() gave it; nothing is unsealed here.
Result<std::string> read_config_version(const HistoryVersion& version) {
  std::ifstream in(version.path, std::ios::binary);
  if (!in) return std::unexpected(Error("cannot open the file").context(fmt::format("reading {}", version.path.string())));
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (!text::is_valid_utf8(text))
    return std::unexpected(Error("stream did not contain valid UTF-8").context(fmt::format("reading {}", version.path.string())));
  return text;
}

void prune_config_versions(const fs::path& history_dir, std::int64_t now_ms) {
  std::int64_t cutoff = now_ms - kKeepMillis;
  auto versions = list_config_versions(history_dir);
  for (std::size_t i = 0; i < versions.size(); ++i) {
    // A version must pass both tests to stay: among the first kKeepVersions of the newest-first
    // list, and no older than kKeepMillis. One exactly at the cutoff is kept.
    if (i < kKeepVersions && versions[i].meta.at >= cutoff) continue;
    fs::path meta = versions[i].path;
    meta.replace_extension("json");
    for (const fs::path& p : {versions[i].path, meta}) {
      // A fresh error code for each file, so a failed removal is logged and the other file is
      // still tried.
      std::error_code ec;
      fs::remove(p, ec);
      if (ec && ec != std::errc::no_such_file_or_directory)
        kLog.warn("config history: prune failed", {log::kv("path", p), log::kv("error", ec.message())});
    }
  }
}

std::vector<DatabaseSnapshot> list_database_snapshots(const fs::path& folder) {
  std::vector<DatabaseSnapshot> out;
  for (auto& [p, stem] : files_with_extension(folder, ".sqlite3")) {
    struct stat st{};
    // A file that vanished since the listing, or a link to nothing, is left out.
    if (::stat(p.c_str(), &st) != 0) continue;
    // The file time form: 100-nanosecond intervals since 1601-01-01 UTC.
    constexpr std::uint64_t kEpochDelta = 116444736000000000ull;
    // One second and 500 ns after 1970 gives 116444736010000005. For a time before 1970 the
    // unsigned arithmetic wraps and still comes out right: one second earlier gives
    // 116444735990000000.
    std::uint64_t modified = kEpochDelta + static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 10000000ull +
                             static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
    out.push_back({std::move(stem), std::move(p), modified});
  }
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.modified > b.modified; });
  return out;
}

// Both "/srv/app/config/config.toml" and "/srv/app/config.toml" give "/srv/app/data": a folder
// named "config" is stepped over.
Result<fs::path> history_data_dir(const fs::path& config_path) {
  fs::path parent = config_path.parent_path();
  if (parent.empty()) return fail("--config path has no parent directory");
  std::string name = parent.filename().string();
  // The length test keeps the indexing below in range; setting bit 0x20 then folds ASCII capitals,
  // so "Config" matches too.
  bool is_config = name.size() == 6;
  for (std::size_t i = 0; is_config && i < 6; ++i) is_config = (name[i] | 0x20) == "config"[i];
  // "config/config.toml" has no folder above "config", so its data folder stays inside it.
  if (is_config && parent.has_parent_path()) parent = parent.parent_path();
  return parent / "data";
}

}  // namespace wendro::history
