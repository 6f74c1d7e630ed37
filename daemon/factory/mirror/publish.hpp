#pragma once
// A change of a project's files (its rules, risk rules, roster, settings) landing the way every
// factory change lands: committed on a fresh branch in a work clone by its account, taken into
// the project's mirror, and handed to the owner's folder (pushed on when the project delivers
// to a remote). The caller made the clone on the branch and removes it afterwards.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/mirror/work_clone.hpp"
#include "protocol/factory/project.hpp"
#include "util/error.hpp"

namespace wendro::factory {

struct FileChange {
  std::string path;                    // relative to the repository's root
  std::optional<std::string> content;  // none: the file is removed
};

struct FilesCommit {
  std::string message;  // the commit message
  std::string what;     // what changes, for the texts: "the project's rules"
};

// The changes written in the clone by its account and committed on its branch; "the
// repository already has {what} on {base}" when nothing changes. The delivery is the caller's.
boost::asio::awaitable<Result<void>> commit_files(WorkClone clone, std::string base, std::vector<FileChange> changes, FilesCommit commit);

// A folder project's delivery of the commit: "Committed {what} to {branch} in {folder}; merge it into {target}", or "... and pushed it to
// {remote}". "the repository already has {what} on {base}" when nothing changes.
boost::asio::awaitable<Result<std::string>> publish_files(FactoryProject project, WorkClone clone, std::string base, std::string branch,
                                                          std::vector<FileChange> changes, FilesCommit commit);

}  // namespace wendro::factory
