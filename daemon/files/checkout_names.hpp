#pragma once
// Where the factory clones a project's repository for its own accounts: the lower-case key of a
// repository by the forge of the factory's credential, and the checkout folder of an owner/name
// repository under a root. Text and path work only; nothing here touches the disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::daemon::files {

// The kind of credential the factory uses for a forge account.
enum class FactoryCredentialKind { github, azure_devops, gitlab };

struct CheckoutRepoKey {
  std::string key;            // the repository text lower-cased (Unicode), untrimmed
  bool azure_devops = false;  // the key belongs to an Azure DevOps credential
  bool operator==(const CheckoutRepoKey&) const = default;
};

// None for a GitLab credential.
std::optional<CheckoutRepoKey> checkout_repo_key(FactoryCredentialKind credential, std::string_view repo);

// `root` joined with each "/"-separated component of the trimmed repository text. Errors (the
// text as given): "'{}' is not a repository name" for an empty, "." or ".." component or one
// holding a backslash; "'{}' is not an owner/name repository" for fewer than two components.
Result<std::filesystem::path> repo_checkout_path(const std::filesystem::path& root, std::string_view repo);

}  // namespace wendro::daemon::files
