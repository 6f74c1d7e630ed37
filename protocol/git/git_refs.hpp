#pragma once
// The references of a repository at one moment: branches, remote-tracking branches and tags
// with their commits and upstream state, the remotes, and the operation under way.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro {

// What a reference is; `Head` names a detached HEAD and appears only on commit labels.
enum class GitRefKind : std::uint8_t { Head, Local, Remote, Tag };
REC_DECLARE(GitRefKind)

// The multi-step operation a repository is in the middle of.
enum class GitInProgressOp : std::uint8_t { Merge, Rebase, CherryPick, Revert };
REC_DECLARE(GitInProgressOp)

struct GitRef {
  std::string name;  // short name: without "refs/heads/", "refs/remotes/" or "refs/tags/"
  GitRefKind kind{};
  std::string hash;  // for an annotated tag, the object the tag refers to
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
};
REC_DECLARE(GitRef)

struct GitRemote {
  std::string name;
  std::string url;  // the fetch address
};
REC_DECLARE(GitRemote)

struct GitRefsSnapshot {
  bool is_repo = false;
  std::optional<std::string> head;       // the branch HEAD names; none when detached
  std::optional<std::string> head_hash;  // none before the first commit
  std::vector<GitRef> refs;
  std::vector<GitRemote> remotes;
  std::optional<GitInProgressOp> in_progress;
};
REC_DECLARE(GitRefsSnapshot)

}  // namespace wendro
