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
#include "util/error.hpp"

namespace wendro::factory {

struct FactoryForgeHandle;  // daemon/factory/forge/forge_handle.hpp

// What factory work uses to reach a forge account's repositories.
struct FactoryForgeCredential {
  enum class Forge : std::uint8_t { Github, Gitlab, AzureDevops } forge = Forge::Github;
  // GitHub: its web origin (https); GitLab and Azure DevOps: the account's base URL.
  std::string base_url;
  std::string token;        // GitHub, GitLab: a secret
  std::string auth_header;  // Azure DevOps: the header value its client builds; a secret
  // The account's client and settings, when the credential was read from them; GitLab and
  // Azure DevOps change requests need it. Copied before use: a client is not shared.
  std::shared_ptr<const FactoryForgeHandle> handle;
};

// The header git sends: "basic" over "x-access-token:{token}" (GitHub) or "oauth2:{token}"
// (GitLab), Azure DevOps' own value once it holds only visible characters and tabs.
Result<GitCredential> forge_git_credential(const FactoryForgeCredential& credential);

// "{forge folder}/{part}/..." with each "/"-separated part lower-cased and every character but
// letters, digits, "-", "." and "_" made "_"; "'{}' is not a repository name" for an empty, "."
// or ".." part.
Result<std::filesystem::path> safe_repo_path(std::string_view forge_folder, std::string_view repo);

// The address the forge clones the repository from (it carries no credential).
Result<std::string> repository_clone_url(const FactoryForgeCredential& credential, std::string_view repo);

std::filesystem::path forge_mirror_path(const std::filesystem::path& factory_dir, const std::filesystem::path& repo_path);

// Clones the mirror when it has no HEAD, then fetches every branch (pruned); holds the
// mirror's lock. The mirror's path.
boost::asio::awaitable<Result<std::filesystem::path>> ensure_mirror(std::filesystem::path factory_dir, FactoryForgeCredential credential,
                                                                    std::string repo);

// The branch HEAD names, or "the repository has no default branch".
boost::asio::awaitable<Result<std::string>> default_branch(std::filesystem::path repository);

}  // namespace wendro::factory
