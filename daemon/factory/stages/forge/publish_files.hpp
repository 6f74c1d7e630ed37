#pragma once
// A change of a forge project's files (its rules kept in the daemon, a file saved from the
// Files tab) delivered the way a forge takes changes: committed on its branch in a work clone,
// taken into the repository's mirror, pushed to the forge with the account's credential and
// proposed as a pull request (merge request), or the open one of that branch updated. The
// caller made the clone on the branch from the mirror and removes it afterwards.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/mirror/publish.hpp"
#include "daemon/factory/mirror/work_clone.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"

namespace wendro::factory {

struct ForgeFilesProposal {
  std::string repo;  // as the forge names it
  std::string body;  // the pull request's description before the factory's line and marker
  std::string key;   // the marker's text: "rules={project id}"
};

// "{body}\n\n---\nOpened by the Wendro factory.\n<!-- wendro-factory:{key} -->".
std::string forge_files_description(std::string_view body, std::string_view key);

// "Opened #{n} with {what}: {url}"; "push rejected: {reason}" when the forge refuses the push;
// "the repository already has {what} on {base}" when nothing changes (nothing is pushed).
boost::asio::awaitable<Result<std::string>> publish_forge_files(const FactoryEngine& engine, FactoryForgeCredential credential,
                                                                WorkClone clone, std::string base, std::string branch,
                                                                std::vector<FileChange> changes, FilesCommit commit,
                                                                ForgeFilesProposal proposal);

}  // namespace wendro::factory
