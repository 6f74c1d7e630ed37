/*
 * Loads, checks and saves the record of what was last synced. Loading first moves a legacy file to
 * the current name, then opens, reads and parses it; a failure at one of these steps is logged and
 * gives an empty manifest instead of an error. Parsing is strict about the two known fields, so a
 * damaged file is dropped as a whole and not used in part.
 */
#include "daemon/notes_sync/manifest.hpp"

#include <cerrno>

#include "daemon/notes/log.hpp"
#include "daemon/notes_sync/vault_folder.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/managed_scope/managed_scope.hpp"

namespace wendro::notes_sync {
using platform::Links;

namespace {

const log::Log& log() { return notes::notes_log(); }

void rename_legacy_manifest(const platform::ScopedDir& vault) {
  auto current = vault.stat(kManifestName, Links::inside);
  // Just a clear "does not exist" lets the rename go on; after another error a current manifest
  // may still be there.
  if (current || current.error().code != ENOENT) return;
  auto renamed = vault.rename(kLegacyManifestName, kManifestName, false, Links::no_last);
  if (renamed) {
    log().info("notes: renamed the legacy sync manifest");
  } else if (renamed.error().code != ENOENT) {
    log().warn("notes: failed to rename the legacy sync manifest", {log::kv("error", renamed.error().message())});
  }
}

}  // namespace

// The entries come from a sorted map, so equal manifests give the same text.
std::string manifest_text(const SyncManifest& manifest) {
  json::Object entries;
  entries.reserve(manifest.entries.size());
  for (const auto& [key, hash] : manifest.entries) entries.push_back({key, json::Value(hash)});
  json::Object top;
  top.push_back({"version", json::Value(static_cast<std::uint64_t>(manifest.version))});
  top.push_back({"entries", json::Value(std::move(entries))});
  return json::to_pretty(json::Value(std::move(top)));
}

Result<SyncManifest> parse_manifest(std::string_view text) {
  auto doc = json::Parser(text).parse_document();
  if (!doc) return fail(json::describe(text, doc.error()));
  if (!doc->is_object()) return fail("the manifest is not a JSON object");
  SyncManifest out;
  bool have_version = false, have_entries = false;
  // Fields with other names are skipped, while a repeated known field is an error, since either
  // value could be the right one. The version must fit 32 bits: 4294967295 is accepted, 4294967296
  // is not. Its value is not compared with a supported one.
  for (const json::Member& m : doc->as_object()) {
    if (m.key == "version") {
      if (have_version) return fail("duplicate field `version`");
      have_version = true;
      if (!m.value.is_unsigned() || m.value.as_unsigned() > UINT32_MAX) return fail("`version` is not a u32");
      out.version = static_cast<std::uint32_t>(m.value.as_unsigned());
    } else if (m.key == "entries") {
      if (have_entries) return fail("duplicate field `entries`");
      have_entries = true;
      if (!m.value.is_object()) return fail("`entries` is not an object");
      for (const json::Member& e : m.value.as_object()) {
        if (!e.value.is_string()) return fail("an entry is not a string");
        if (!out.entries.emplace(e.key, e.value.as_string()).second) return fail("duplicate entry");
      }
    }
  }
  if (!have_version) return fail("missing field `version`");
  if (!have_entries) return fail("missing field `entries`");
  return out;
}

SyncManifest load_sync_manifest(const platform::ScopedDir& vault) {
  rename_legacy_manifest(vault);
  auto cannot_read = [](const Error& e) {
    log().warn("notes: cannot read sync manifest; next push re-uploads everything", {log::kv("error", e.to_string())});
    return SyncManifest{};
  };
  auto opened = open_plain_note(vault, kManifestName);
  if (!opened) return cannot_read(opened.error());
  // No file is not a failure: a vault that was not synced yet starts empty without a warning.
  if (!*opened) return {};
  auto bytes = read_whole(**opened);
  if (!bytes) return cannot_read(bytes.error());
  auto parsed = parse_manifest(*bytes);
  if (!parsed) {
    log().warn("notes: sync manifest is corrupt; next push re-uploads everything", {log::kv("error", parsed.error().to_string())});
    // Entries parsed before the error are discarded too. An empty manifest also makes the pull
    // delete no local notes, as it plans deletions from the entries.
    return {};
  }
  return std::move(*parsed);
}

void save_sync_manifest(const platform::ScopedDir& vault, const SyncManifest& manifest) {
  auto written = scope::atomic_write_in_dir(vault, kManifestName, manifest_text(manifest));
  if (!written) log().warn("notes: failed to write sync manifest", {log::kv("error", written.error().text)});
}

}  // namespace wendro::notes_sync
