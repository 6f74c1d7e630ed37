#pragma once
// The speech assets a node can download: the speech toolkit with its voice activity model, the
// recognition models and the synthesis voices, in a fixed order; where each lives under the
// node's voice folder, and whether it is installed.
//
// Every file is pinned by size and SHA-256. An entry whose digests this build does not know
// (the built-in catalogue until the published digests are filled in) is never installed and
// never counts as installed: an unchecked download would run native code nobody verified.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/voice/voice_records.hpp"
#include "util/error.hpp"

namespace wendro::voice {

// What loads an asset's files.
enum class AssetEngine : std::uint8_t { Toolkit, Transducer, Whisper, Vits, Pocket, Supertonic };

struct AssetFile {
  std::string url;     // HTTPS
  std::string sha256;  // 64 lowercase hex characters; empty: not known to this build
  std::uint64_t size = 0;
  bool archive = true;  // a bzip2 tar unpacked into the asset folder; else copied unchanged
};

struct AssetVoice {
  std::string id;
  std::string label;
  std::string language;
  std::optional<std::uint32_t> speaker;
  std::optional<std::string> reference;  // a recording inside the asset folder
};

struct VoiceAsset {
  AssetEngine engine{};
  std::optional<std::string> prefix;
  std::string id;  // also its folder name
  std::string label;
  std::vector<std::string> languages;
  std::string note;
  std::vector<AssetFile> files;
  std::vector<AssetVoice> voices;
  bool recommended = false;
  VoiceAssetKind kind{};
};

using Catalogue = std::span<const VoiceAsset>;

// The built-in catalogue: the runtime first, then recognition, then synthesis.
Catalogue voice_catalogue();

const VoiceAsset* find_voice_asset(Catalogue catalogue, std::string_view id);
struct FoundVoice {
  const VoiceAsset* asset;
  const AssetVoice* voice;
};
std::optional<FoundVoice> find_catalogue_voice(Catalogue catalogue, std::string_view voice_id);

// True when every file carries a well-formed digest and a size: only such an asset installs.
bool asset_is_pinned(const VoiceAsset& asset);
// Why an asset cannot be installed by this build, or none.
std::optional<std::string> unpinned_reason(const VoiceAsset& asset);

std::uint64_t asset_download_bytes(const VoiceAsset& asset);
// The ".installed" marker's text: the files' digests in order, joined by LF, no final LF.
std::string installed_marker_text(const VoiceAsset& asset);
std::string file_name_from_url(std::string_view url);

std::filesystem::path assets_dir(const std::filesystem::path& voice_dir);
std::filesystem::path asset_dir(const std::filesystem::path& voice_dir, std::string_view asset_id);
std::filesystem::path downloads_dir(const std::filesystem::path& voice_dir);
std::filesystem::path runtime_lib_dir(const std::filesystem::path& voice_dir);
std::filesystem::path vad_model_path(const std::filesystem::path& voice_dir);

// The marker reads as exactly the asset's marker text (and the asset is pinned).
bool voice_asset_installed(const std::filesystem::path& voice_dir, const VoiceAsset& asset);
VoiceAssetStatus voice_asset_status(const std::filesystem::path& voice_dir, const VoiceAsset& asset);

// 64 lowercase hex characters; "open {}" over the system error when the file cannot be opened.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// Removes the path with everything below it when it exists; "remove {}" over the system error.
Result<void> remove_path_if_present(const std::filesystem::path& path);
Result<void> remove_voice_asset(const std::filesystem::path& voice_dir, std::string_view asset_id);

}  // namespace wendro::voice
