#pragma once
// Moving configuration and data folders between layouts so that the move is provably complete:
// a manifest digest of what is moved (every entry's key with "directory", "link:<target>" or
// "file:<sha256>", never times or modes) is taken before and checked at the new place after
// every rename or copy. A move can be repeated after a crash at any point: a finished move, a
// finished copy whose source was not removed yet, and an empty destination left behind are
// each recognised. All calls block.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace wendro::migration {

namespace fs = std::filesystem;

Result<std::string> compute_manifest_sha256(const fs::path& path);
Result<void> verify_manifest(const fs::path& path, const std::string& expected);
Result<bool> is_empty_path(const fs::path& path);
// Both real folders (a link to a folder does not count).
Result<bool> both_directories(const fs::path& first, const fs::path& second);
Result<std::vector<std::string>> list_child_names(const fs::path& folder);
// The first child of `source` whose counterpart in `destination` exists and is not empty.
Result<std::optional<std::string>> first_conflicting_child(const fs::path& source, const fs::path& destination);
Result<void> copy_tree(const fs::path& source, const fs::path& destination);
// A rename, or across file systems a verified copy then the source removed.
Result<void> move_verified(const fs::path& source, const fs::path& destination, const std::string& expected);
Result<void> move_path_resumable(const fs::path& source, const fs::path& destination, const std::string& expected);

}  // namespace wendro::migration
