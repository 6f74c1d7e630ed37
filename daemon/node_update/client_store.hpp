#pragma once
// The client builds a node offers for download: 13 fixed slots below the clients folder, the
// current build of a slot, and the proof that it is a signed release (its sidecar verifies
// and the file's size and SHA-256 match, hashed through the very handle that is then served).
// Nothing is cached: every call reads the disk. All calls block.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/update/client_artifact.hpp"
#include "util/update/release/manifest.hpp"

namespace wendro::daemon::node_update {

namespace fs = std::filesystem;

struct ClientSlot {
  std::string_view platform;
  ClientArtifactKind kind;
  std::string_view rel_dir;
};
const std::vector<ClientSlot>& client_slot_table();

// WENDRO_CLIENTS_DIR, ZAPHD_CLIENTS_DIR, else "clients" beside the executable.
fs::path clients_dir();
// The slot's folder below the clients folder; none for a pair outside the table (exact names).
std::optional<std::string_view> client_slot_rel_dir(ClientArtifactKind kind, std::string_view platform);
// The clients folder joined with that; the disk is not looked at.
std::optional<fs::path> client_artifact_slot(ClientArtifactKind kind, std::string_view platform);

update::ArtifactKind release_kind(ClientArtifactKind kind);
std::optional<ClientArtifactKind> client_kind(update::ArtifactKind kind);
std::string_view client_kind_name(ClientArtifactKind kind);
std::optional<ClientArtifactKind> client_kind_from_name(std::string_view name);

// True when `name` carries `version` as a whole version (not inside a longer one).
bool name_carries_version(std::string_view name, std::string_view version);
// The build-date file's trimmed text, else the modification time (RFC 3339, UTC), else "".
std::string artifact_build_key(const fs::path& artifact);
// The file whose name carries `version` (last in name order), else the greatest build key.
std::optional<fs::path> select_staged_artifact(const fs::path& slot, std::string_view version);

// An open, verified build: the bytes served come from `fd`, positioned at 0.
class VerifiedClientArtifact {
 public:
  VerifiedClientArtifact(update::VerifiedArtifact verified, int fd, std::uint64_t size)
      : verified_(std::move(verified)), fd_(fd), size_(size) {}
  VerifiedClientArtifact(VerifiedClientArtifact&& o) noexcept
      : verified_(std::move(o.verified_)), fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
  VerifiedClientArtifact& operator=(VerifiedClientArtifact&&) = delete;
  ~VerifiedClientArtifact();
  const update::RemoteArtifact& entry() const { return verified_.artifact; }
  const std::string& key_id() const { return verified_.key_id; }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  update::VerifiedArtifact verified_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// `version`: the daemon's own (its builds are preferred).
std::optional<VerifiedClientArtifact> open_verified_client_artifact(const fs::path& slot, ClientArtifactKind kind,
                                                                    std::string_view platform, std::string_view version);
std::vector<ClientArtifactInfo> list_client_artifacts(std::string_view version);
std::uint64_t count_staged_client_artifacts(std::string_view version);
// Writes the sidecars of client builds staged without them that match the manifest.
std::uint64_t backfill_client_artifact_sidecars(const update::VerifiedManifest& manifest);

}  // namespace wendro::daemon::node_update
