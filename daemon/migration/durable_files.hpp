#pragma once
// What the layout migration writes for itself never lands half written: one durable write
// that refuses to replace a file with other content, a durable copy through a temporary file,
// and artifacts (a copy in a known place with the SHA-256 and length it must still have when a
// rollback or cutover relies on it). All calls block.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace wendro::migration {

namespace fs = std::filesystem;

enum class ArtifactRole { a0_daemon, a0_cli, old_service, a1_daemon, a1_cli, new_service };
// "A0Daemon", "A0Cli", "OldService", "A1Daemon", "A1Cli", "NewService".
std::string_view artifact_role_display(ArtifactRole role);

struct ArtifactRecord {
  ArtifactRole role{};
  std::string source;  // a path, or a label for generated content
  fs::path stored_path;
  std::string sha256;
  std::uint64_t length = 0;
  bool executable = false;
  bool operator==(const ArtifactRecord&) const = default;
};

// Idempotent: the same bytes again succeed without writing; other bytes are refused.
Result<void> write_durable_file(const fs::path& path, std::string_view bytes);
// One regular file through "<stem>.wendro-migration-<uuid>.tmp" beside the destination.
Result<void> copy_file_durably(const fs::path& source, const fs::path& destination, bool replace);

Result<ArtifactRecord> build_artifact_record(ArtifactRole role, std::string source, const fs::path& stored_path,
                                             bool executable);
// A copy of `source` at `stored_path` (an identical one already there is kept); its record.
Result<ArtifactRecord> copy_artifact(ArtifactRole role, const fs::path& source, const fs::path& stored_path, bool replace);
Result<void> verify_artifact(const ArtifactRecord& record);
// The A0 set (daemon, client, former service) or the A1 set (daemon, client, new service).
Result<void> verify_rollback_artifacts(const std::vector<ArtifactRecord>& artifacts);
Result<void> verify_staged_artifacts(const std::vector<ArtifactRecord>& artifacts);

// A file, a link or a whole folder (never followed); missing is success.
Result<void> remove_path_if_exists(const fs::path& path);
Result<void> remove_durable_marker(const fs::path& path);

// The bytes of a regular file (following links); anything else is an error.
Result<std::string> read_all(const fs::path& path);

// `path` with its extension replaced by "wendro-migration-<uuid>.<suffix>".
fs::path migration_temp_path(const fs::path& path, std::string_view suffix);

}  // namespace wendro::migration
