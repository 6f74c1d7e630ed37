#pragma once
// Files of a branch read straight from a repository the daemon owns (a project's mirror),
// without checking anything out: the files under some paths with their sizes, and one file's
// text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/risk/diff.hpp"
#include "util/error.hpp"

namespace wendro::factory {

inline constexpr std::size_t kBranchFileLimit = 262144;

// The files the branch holds under `paths` (every file when there are none), in git's order;
// submodules and folders are left out. "too many files to list" past 1 MiB of listing.
// The blobs of `git ls-tree -r -l -z --full-tree` output; other entries are skipped.
std::vector<RepoBlobEntry> list_branch_blobs(std::string_view output);

boost::asio::awaitable<Result<std::vector<RepoBlobEntry>>> list_branch_files(std::filesystem::path repo, std::string branch,
                                                                             std::vector<std::string> paths);

// The blob id of `path` on `branch`; none when the branch has no such file.
boost::asio::awaitable<Result<std::optional<std::string>>> branch_file_id(std::filesystem::path repo, std::string branch, std::string path);

struct BranchBlob {
  std::string text;
  std::string blob;
};
// The file's text (UTF-8, at most kBranchFileLimit bytes) and blob id; none when the branch has
// no such file. Errors read "could not read {path}: ...".
boost::asio::awaitable<Result<std::optional<BranchBlob>>> read_branch_blob(std::filesystem::path repo, std::string branch, std::string path);

}  // namespace wendro::factory
