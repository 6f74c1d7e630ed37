#pragma once
// A cheap check whether anything changed in a set of folders and files: one SHA-256 digest over
// texts, paths and their metadata (never file contents), with the number of files met and the
// newest modification time among them. Every item is framed by its length, so two different
// sequences of items never feed the same bytes. Depth and file limits bound the walk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/crypto/bytes.hpp"
#include "util/crypto/hash.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::agent_config_files {

inline constexpr int kFingerprintMaxDepth = 32;
inline constexpr std::uint64_t kFingerprintMaxFiles = 50'000;

struct TreeFingerprint {
  crypto::Sha256 hash;
  std::uint64_t files = 0;          // entries other than folders met by fingerprint_tree
  std::optional<Timestamp> newest;  // of the regular files fingerprinted
};

// Its length as 8 bytes little-endian, then the bytes.
void fingerprint_bytes(TreeFingerprint& fp, std::string_view bytes);
// The path's text, then its own metadata and its target's (size, modification time, whether a
// folder, whether a link), or "absent" for each that cannot be read.
void fingerprint_path(TreeFingerprint& fp, const std::filesystem::path& path);
// The folder and everything below it in name order; false when a limit stopped the walk (the
// digest then does not cover the whole tree).
bool fingerprint_tree(TreeFingerprint& fp, const std::filesystem::path& folder, int depth = 0);

}  // namespace wendro::daemon::agent_config_files
