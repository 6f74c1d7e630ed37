#pragma once
// Payloads of the git replies on a project (status, diffs, actions, history and references)
// and of the worktree replies. `repo` names a repository nested in the project folder, none
// for the project folder itself; `request_id` is the text the request carried, echoed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/git/git_change.hpp"
#include "protocol/git/git_log.hpp"
#include "protocol/git/git_refs.hpp"
#include "protocol/git/worktree_info.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

// A folder that is not a repository is answered with `is_repo` false, not with an error.
struct GitStatusResult {
  Uuid project_id;
  std::optional<std::string> repo;
  bool is_repo = false;
  std::optional<std::string> branch;
  std::optional<std::string> upstream;  // the branch the current one tracks
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::vector<GitChange> staged;
  std::vector<GitChange> unstaged;
  std::vector<std::string> untracked;
  std::vector<std::string> ignored;  // filled only when the request asked for them
};
REC_DECLARE(GitStatusResult)

struct GitDiffResult {
  Uuid project_id;
  std::optional<std::string> repo;
  std::string path;
  bool staged = false;  // the index against the last commit; else the working tree against the index
  std::string patch;
};
REC_DECLARE(GitDiffResult)

// A status or diff request that failed.
struct GitError {
  Uuid project_id;
  std::optional<std::string> repo;
  std::string message;
};
REC_DECLARE(GitError)

struct GitActionResult {
  Uuid project_id;
  std::optional<std::string> repo;
  GitAction action{};
  std::string message;  // git's own output or a short summary
};
REC_DECLARE(GitActionResult)

struct GitActionError {
  Uuid project_id;
  std::optional<std::string> repo;
  GitAction action{};
  std::string message;
};
REC_DECLARE(GitActionError)

// One page of a commit log.
struct GitLogResult {
  std::string request_id;
  Uuid project_id;
  std::vector<GitLogCommit> commits;
  bool has_more = false;
};
REC_DECLARE(GitLogResult)

struct GitReposResult {
  std::string request_id;
  Uuid project_id;
  std::vector<std::string> repos;  // folders relative to the project; "" is the project folder
  bool truncated = false;          // the folder was too large to search fully
};
REC_DECLARE(GitReposResult)

struct GitRefsResult {
  std::string request_id;
  Uuid project_id;
  GitRefsSnapshot snapshot;
};
REC_DECLARE(GitRefsResult)

struct GitCommitDetailsResult {
  std::string request_id;
  Uuid project_id;
  GitCommitDetails details;
};
REC_DECLARE(GitCommitDetailsResult)

struct GitCommitDiffResult {
  std::string request_id;
  Uuid project_id;
  std::string hash;                 // as the request gave it
  std::optional<std::string> path;  // none: the whole commit
  std::string patch;
};
REC_DECLARE(GitCommitDiffResult)

// A log, refs, repository list, commit details or commit diff request that failed.
struct GitHistoryError {
  std::string request_id;
  Uuid project_id;
  std::string message;
};
REC_DECLARE(GitHistoryError)

struct WorktreeCreated {
  WorktreeInfo worktree;
};
REC_DECLARE(WorktreeCreated)

struct WorktreeList {
  Uuid project_id;
  std::vector<WorktreeInfo> worktrees;
};
REC_DECLARE(WorktreeList)

struct WorktreeRemoved {
  Uuid project_id;
  std::string path;  // as the request gave it
};
REC_DECLARE(WorktreeRemoved)

struct WorktreeError {
  Uuid project_id;
  std::string message;
};
REC_DECLARE(WorktreeError)

}  // namespace wendro::server_message
