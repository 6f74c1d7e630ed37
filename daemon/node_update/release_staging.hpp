#pragma once
// Staging slots: a folder holding one verified release artifact F and its companions, the
// release sidecar F.release.json (the signed manifest entry, pretty JSON) and F.builddate.
// Bytes are checked against the signed size and SHA-256 before they reach F; a file that does
// not match is never given a sidecar, so nothing later lists, serves or installs it. All calls
// block; callers run them on a blocking thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/update/release/manifest.hpp"
#include "util/update/release/keys.hpp"

namespace wendro::daemon::node_update {

namespace fs = std::filesystem;

inline constexpr std::string_view kSidecarSuffix = ".release.json";
inline constexpr std::string_view kBuildDateSuffix = ".builddate";
inline constexpr std::string_view kPartialSuffix = ".partial";
inline constexpr std::uint64_t kMaxSidecarSize = 65536;

// Ends (ignoring ASCII case) in one of the three companion suffixes.
bool is_staging_side_file(std::string_view name);
// Refuses "", ".", "..", names holding "/", "\" or ":", and companion names.
Result<void> check_artifact_file_name(std::string_view name);

// 64 lowercase hex characters, read in 1 MiB blocks ("open {}", "read {}").
Result<std::string> sha256_file_hex(const fs::path& path);

// The whole content to path + ".partial", then renamed over path; the partial file is removed
// after a failure ("write {}", "rename {} to {}").
Result<void> write_file_via_partial(const fs::path& path, std::string_view content);

// Checks the bytes against the signed size and digest, writes F through F.partial (synced,
// then renamed), writes the sidecars and removes every other file of the slot.
Result<fs::path> stage_verified_release_artifact(const fs::path& slot, const update::VerifiedArtifact& artifact,
                                                 std::string_view bytes);
Result<void> write_release_sidecars(const fs::path& slot, const update::VerifiedArtifact& artifact);
// Regular files of the slot other than `keep` and its companions; returns how many went.
std::size_t remove_stale_staged_artifacts(const fs::path& slot, std::string_view keep);
// Writes the sidecars of a file staged without usable ones when it matches the signed entry;
// true when it wrote them.
Result<bool> backfill_release_sidecar(const fs::path& slot, const update::VerifiedArtifact& artifact);

// The sidecar beside `file`: at most 64 KiB, a release entry that verifies against `keys`
// (the build's trusted keys when none), names this file, kind and platform, and whose size is
// the file's size on disk. The file's bytes are not hashed here.
Result<update::VerifiedArtifact> read_release_entry(const fs::path& file, update::ArtifactKind kind,
                                                    std::string_view platform);
// The same, then the file's SHA-256 against the signed one ("sha256 mismatch for {} (signed {},
// got {})").
Result<update::VerifiedArtifact> verify_artifact_file(const fs::path& file, update::ArtifactKind kind,
                                                      std::string_view platform);

// WENDRO_DAEMONS_DIR, ZAPHD_DAEMONS_DIR, else "daemons" beside the executable.
fs::path daemons_dir();
// Only linux-x64, linux-arm64 and windows-x64 have a daemon slot.
std::optional<fs::path> daemon_slot_dir(std::string_view platform);

// The folder a variable names when set to valid text (empty included), else none.
std::optional<fs::path> folder_from_env(const char* name);
// The folder of the running executable; none when it cannot be read.
std::optional<fs::path> own_exe_dir();

}  // namespace wendro::daemon::node_update
