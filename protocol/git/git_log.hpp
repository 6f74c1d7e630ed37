#pragma once
// The history of a repository: the filter of a history page, its commits with the references
// that point at them, and one commit in full.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/git/git_change.hpp"
#include "protocol/git/git_refs.hpp"
#include "protocol/rec/declared.hpp"

namespace wendro {

// Which commits a history page lists; every part may be left out. Times are Unix seconds.
struct GitLogFilter {
  std::optional<std::string> text;  // in the message, or the id of one commit
  std::optional<std::string> author;
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
  std::vector<std::string> refs;   // where the walk starts; empty: every branch, tag and HEAD
  std::vector<std::string> paths;  // repository paths the history is limited to
};
REC_DECLARE(GitLogFilter)

// A reference shown against a commit.
struct GitRefLabel {
  std::string name;
  GitRefKind kind{};
};
REC_DECLARE(GitRefLabel)

struct GitLogCommit {
  std::string hash;
  std::vector<std::string> parents;  // first parent first
  std::string author_name;
  std::string author_email;
  std::int64_t author_time = 0;
  std::string subject;
  std::vector<GitRefLabel> refs;
};
REC_DECLARE(GitLogCommit)

struct GitCommitDetails {
  std::string hash;
  std::vector<std::string> parents;
  std::string author_name;
  std::string author_email;
  std::int64_t author_time = 0;
  std::string committer_name;
  std::string committer_email;
  std::int64_t committer_time = 0;
  std::string message;  // subject and body
  std::vector<GitChange> files;
};
REC_DECLARE(GitCommitDetails)

}  // namespace wendro
