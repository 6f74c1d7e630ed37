#pragma once
// Turning an asset's verified downloads into its asset folder: every download is checked
// against the catalogue's SHA-256 before anything is written, archives (bzip2 tar) are
// unpacked into a staging folder with their top folder dropped, and the staging folder replaces
// the asset folder only once it is complete, marker included.
//
// Archive entries may not leave the staging folder: a root, a drive prefix or a ".." refuses
// the archive, and links are skipped, so no later entry can be written through one.

#include <filesystem>
#include <span>

#include "util/error.hpp"
#include "voice/install/catalogue.hpp"

namespace wendro::voice {

// `downloads` holds the asset's files in catalogue order. Blocking. Errors: "expected {} files
// for {}", "{} failed its checksum (expected {}, got {})", "failed to unpack {}" over "unsafe
// path in archive: {}" or the archive's own error; an unpinned asset is refused outright.
Result<void> unpack_voice_asset(const std::filesystem::path& voice_dir, const VoiceAsset& asset,
                                std::span<const std::filesystem::path> downloads);

// The place of an archive entry below the staging folder: its path less "." components and its
// top folder; none for the top folder itself and files beside it. "unsafe path in archive: {}".
Result<std::optional<std::filesystem::path>> archive_entry_place(std::string_view entry_path);

}  // namespace wendro::voice
