#pragma once
// A forge project's bare mirror in the daemon's factory folder ("repos/{forge}/{owner}/{name}.git"):
// cloned on first use and fetched on every later one with the factory account's credential, so
// every clone of the project (an owner checkout, a dry run) starts from the mirror and only the
// daemon talks to the forge. The mirror's branches are an exact copy of the forge's.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/mirror/mirror_git.hpp"
#include "daemon/forge/factory/git_credential.hpp"
#include "util/error.hpp"

namespace wendro::factory {

struct FactoryForgeHandle;  // daemon/factory/forge/forge_handle.hpp

// What factory work uses to reach a forge account's repositories: what git needs
// (`forge::forge_git_credential`, `forge::repository_clone_url`) and, when the credential was read
// from them, the account's client and settings; GitLab and Azure DevOps change requests need
// them. Copied before use: a client is not shared.
struct FactoryForgeCredential : forge::FactoryGitAccess {
  std::shared_ptr<const FactoryForgeHandle> handle;
};

// "{forge folder}/{part}/..." with each "/"-separated part lower-cased and every character but
// letters, digits, "-", "." and "_" made "_"; "'{}' is not a repository name" for an empty, "."
// or ".." part.
Result<std::filesystem::path> safe_repo_path(std::string_view forge_folder, std::string_view repo);

std::filesystem::path forge_mirror_path(const std::filesystem::path& factory_dir, const std::filesystem::path& repo_path);

// Clones the mirror when it has no HEAD, then fetches every branch (pruned); holds the
// mirror's lock. The mirror's path.
boost::asio::awaitable<Result<std::filesystem::path>> ensure_mirror(std::filesystem::path factory_dir, FactoryForgeCredential credential,
                                                                    std::string repo);

// The branch HEAD names, or "the repository has no default branch".
boost::asio::awaitable<Result<std::string>> default_branch(std::filesystem::path repository);

}  // namespace wendro::factory
