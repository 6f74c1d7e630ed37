#pragma once
// What a run's change is, read from git's output: the unified diff as one record per changed
// file, and the changed-line count of `git diff --numstat` with lock files left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::factory {

struct DiffFile {
  std::string path;  // in the new tree
  std::vector<std::string> added_lines;
  std::vector<std::string> removed_lines;
  std::uint32_t added = 0;  // a binary file counts one
  std::uint32_t removed = 0;
  bool operator==(const DiffFile&) const = default;
};

std::vector<DiffFile> parse_unified_diff(std::string_view diff);
// The paths a diff changes, in the new tree, in diff order.
std::vector<std::string> changed_files_of_diff(std::string_view diff);
// The lower-case hexadecimal SHA-256 of the diff text: equal diffs give equal digests, so a
// rebased change that is byte for byte the reviewed one is recognised.
std::string diff_digest(std::string_view diff);
std::uint64_t numstat_changed_lines(std::string_view numstat);

// One record of `git ls-tree -r -l -z --full-tree`: a blob's path, object id and size; none for
// trees, submodule commits and malformed records.
struct RepoBlobEntry {
  std::string path;
  std::string object;
  std::uint64_t size = 0;
  bool operator==(const RepoBlobEntry&) const = default;
};
std::optional<RepoBlobEntry> parse_ls_tree_blob_line(std::string_view record);

// The last path segment is a package manager's lock file (exact, case-sensitive).
bool is_lock_file(std::string_view path);

// The text after the last "/", or the whole path.
std::string_view last_segment(std::string_view path);

}  // namespace wendro::factory
