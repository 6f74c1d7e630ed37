#pragma once
// A plugin folder's manifest, "wendro-plugin.toml": read, parsed and checked by the manifest
// rules. Failures: "manifest is larger than 64 KiB", "invalid manifest: {}", the rule texts, and
// "cannot read {path}: {}" for a file that cannot be read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/plugin/plugin_manifest.hpp"
#include "util/error.hpp"

namespace wendro::daemon::plugins {

inline constexpr std::string_view kManifestFileName = "wendro-plugin.toml";
inline constexpr std::size_t kMaxManifestBytes = 65536;

Result<PluginManifest> parse_plugin_manifest(std::string_view text);
// The manifest rules' first failure, or none.
std::optional<std::string> validate_manifest(const PluginManifest& manifest);
// Whether a daemon of `daemon_version` is new enough for the manifest's `min_wendro` (absent:
// always).
bool version_satisfies(const std::optional<std::string>& min_wendro, std::string_view daemon_version);
// Reads the manifest without following a link at its own name, and never more than one byte
// past the size limit.
Result<PluginManifest> read_plugin_manifest(const std::filesystem::path& folder);

}  // namespace wendro::daemon::plugins
