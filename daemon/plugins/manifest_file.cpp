/*
 * Turns a plugin folder's manifest file into a checked PluginManifest. Reading collects the bytes
 * and hands them to the parser, which checks the size, then the TOML, then the manifest rules, so
 * a caller that gets a manifest has one that passed all three. The rule and version checks forward
 * to small_operations.
 */
#include "daemon/plugins/manifest_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "daemon/small_operations/plugin_checks.hpp"
#include "protocol/rec/toml/toml_mode.hpp"
#include "util/platform/sys_error.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::daemon::plugins {

std::optional<std::string> validate_manifest(const PluginManifest& manifest) {
  return small_operations::validate_plugin_manifest(manifest);
}

bool version_satisfies(const std::optional<std::string>& min_wendro, std::string_view daemon_version) {
  return small_operations::version_at_least(min_wendro, daemon_version);
}

Result<PluginManifest> parse_plugin_manifest(std::string_view text) {
  // The limit itself passes: 65536 bytes are parsed, 65537 are refused before any parsing.
  if (text.size() > kMaxManifestBytes) return failf("manifest is larger than {} KiB", kMaxManifestBytes / 1024);
  auto read = rec::read_toml_text<PluginManifest>(text);
  if (!read) return failf("invalid manifest: {}", read.error().message);
  if (auto bad = validate_manifest(*read)) return fail(std::move(*bad));
  return std::move(*read);
}

Result<PluginManifest> read_plugin_manifest(const std::filesystem::path& folder) {
  const auto path = folder / kManifestFileName;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return failf("cannot read {}: {}", path.string(), platform::errno_text(errno));
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so it is tried again.
      if (errno == EINTR) continue;
      return failf("cannot read {}: {}", path.string(), platform::errno_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Stopping here bounds the memory a huge file can take. The text is already over the limit, so
    // parse_plugin_manifest refuses it rather than parsing a cut-off manifest.
    if (text.size() > kMaxManifestBytes) break;
  }
  return parse_plugin_manifest(text);
}

}  // namespace wendro::daemon::plugins
