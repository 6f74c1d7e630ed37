#pragma once
// The sync manifest of a vault (".wendro-sync.json" at its root): the SHA-256 of every note as
// last synced with the bucket, by object key. The push uploads only what differs from it, the
// pull applies a remote deletion only to a note still as it was synced. It is a memory, never a
// source of truth: a missing or unreadable manifest reads as empty, so the next push uploads
// everything again.

#include <cstdint>
#include <map>
#include <string>

#include "util/platform/files/scoped_fs.hpp"

namespace wendro::notes_sync {

inline constexpr std::string_view kManifestName = ".wendro-sync.json";
inline constexpr std::string_view kLegacyManifestName = ".zaph-sync.json";

struct SyncManifest {
  std::uint32_t version = 0;
  std::map<std::string, std::string> entries;  // object key -> lowercase hex SHA-256
  bool operator==(const SyncManifest&) const = default;
};

// Never fails: a manifest that cannot be read is logged and reads as the empty one. A legacy
// manifest is renamed to the current name first when only it exists.
SyncManifest load_sync_manifest(const platform::ScopedDir& vault);
// Replaces the file atomically; a failure is logged and the caller goes on.
void save_sync_manifest(const platform::ScopedDir& vault, const SyncManifest& manifest);

// The file's text: "version" then "entries", two spaces of indentation, no final newline.
std::string manifest_text(const SyncManifest& manifest);
Result<SyncManifest> parse_manifest(std::string_view text);

}  // namespace wendro::notes_sync
