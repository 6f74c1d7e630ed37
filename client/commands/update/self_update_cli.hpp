#pragma once
// `wendro update`: replace this client executable with the client build of a signed release.
// The manifest is fetched and verified against the pinned release keys, this platform's client
// build chosen, its version compared with the running one (never older), and the build
// downloaded with its signed size and SHA-256 checked as the bytes arrive. Nothing touches the
// disk before every check passed; then the build is written beside the running executable and
// renamed over it. A one-shot command needs no restart: the next `wendro` run is the new build.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/console.hpp"
#include "util/error.hpp"
#include "util/update/release/manifest.hpp"

namespace wendro::client {

// What the update runs against: this build's version and platform and the executable to
// replace (the running one unless a caller names another).
enum class UpdateDecision { Update, AlreadyCurrent, Downgrade };
// The one line the self-update prints about its decision (versions without a leading "v").
std::string update_decision_message(UpdateDecision decision, std::string_view release, std::string_view current);

struct CliUpdateEnvironment {
  std::string running_version;
  std::optional<std::string> platform;  // none: a build for a platform without an identifier
  std::optional<std::filesystem::path> exe;
};
CliUpdateEnvironment this_cli();

// The dry run's report.
std::string self_update_dry_run_report(std::string_view manifest_url, const update::VerifiedManifest& manifest,
                                  const update::VerifiedArtifact& cli, std::string_view running, std::string_view decision);

// Writes `bytes` as "<exe>.new" (created exclusively, never through a link, synced), renames it
// over `exe` and syncs the folder; a failure removes what it wrote and leaves `exe` as it was.
Result<void> stage_and_replace_cli(const std::filesystem::path& exe, std::string_view bytes);

Result<void> self_update_cli(const std::string& manifest_url, const std::optional<std::string>& token, bool dry_run,
                             const Console& console, const CliUpdateEnvironment& env = this_cli());

}  // namespace wendro::client
