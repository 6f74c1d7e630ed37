#pragma once
// The signed feature-flag document: its JSON form, the cached copy in the data directory, the
// acceptance rule (newer documents only; a replay or a changed document with the same issue
// time is refused), the install id, and the start-up construction of the FeatureService.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daemon/config/daemon_config.hpp"
#include "daemon/flags/features.hpp"
#include "util/error.hpp"
#include "util/update/release/keys.hpp"
#include "util/update/remote_flags.hpp"

namespace wendro::config {

inline constexpr std::size_t kFlagsFileLimit = 262144;

// Checks a parsed document against the release keys; tests pass their own keys.
using FlagsVerifier = std::function<Result<update::VerifiedFlags>(const update::SignedRemoteFlags&)>;
FlagsVerifier pinned_flags_verifier();
FlagsVerifier flags_verifier_with(std::vector<update::PinnedReleaseKey> keys);

Result<update::SignedRemoteFlags> parse_signed_flags(std::string_view text);
// The cache form: indented by two, keys issued_at, flags (ids ascending), signatures.
std::string write_signed_flags(const update::SignedRemoteFlags& doc);

// Writes `path` with "tmp" as extension, then renames it over `path`.
Result<void> replace_file_via_tmp(const std::filesystem::path& path, std::string_view bytes);

// The install id of `install_id` in the data directory, created (or replaced when malformed).
Result<std::string> load_install_id(const std::filesystem::path& data_dir);

// The flags address beside a manifest address; none for a blank one.
std::optional<std::string> flags_url(std::string_view manifest_url);

// Verifies `body` and makes it the accepted document when it is newer than the accepted one.
Result<void> accept_signed_flags(FeatureService& service, const std::filesystem::path& cache_path,
                                 std::string_view body, const FlagsVerifier& verify);

// Start-up: the service from the configuration, the install id and the cached document. Never
// fails; problems are logged and leave that input empty.
std::shared_ptr<FeatureService> load_feature_flags(const DaemonConfig& config, const std::filesystem::path& data_dir,
                                                   const FlagsVerifier& verify);

// The update settings in force: the `[update]` table, else the built-in ones.
UpdateSection effective_update_settings(const DaemonConfig& config);

}  // namespace wendro::config
