#pragma once
// A file of a repository's branch read as text from a mirror (the Files tab shows and edits the
// factory's files this way): by its blob on the branch, never through a checkout.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::daemon::git {

inline constexpr std::size_t kRepoFileTextLimit = 262144;

struct RepoFileText {
  std::string revision;  // the blob's object id
  std::string text;
  bool operator==(const RepoFileText&) const = default;
};

// The object id of "refs/heads/{branch}:{path}"; none when the branch has no such file.
Result<std::optional<std::string>> file_blob_id(const std::filesystem::path& mirror, std::string_view branch,
                                                std::string_view path);

// None when the branch has no such file. Blocking; git runs as the daemon's own account.
// Errors: "git rev-parse failed: {stderr}" (no repository), "git cat-file timed out", "git cat-file failed: {stderr}", "the file is longer than
// 262144 bytes", "the file is not UTF-8 text".
Result<std::optional<RepoFileText>> read_repo_file_text(const std::filesystem::path& mirror, std::string_view branch,
                                                        std::string_view path);

}  // namespace wendro::daemon::git
