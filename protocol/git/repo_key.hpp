#pragma once
// The identity of a git remote however it was written (https, ssh with a scheme, or the short
// scp-like form), so that a project on one node and a forge repository polled on another can
// be matched, and the forge repository names that identity stands for.

#include <optional>
#include <string>
#include <string_view>

namespace wendro {

// The public host names of the forges, as remotes name them.
inline constexpr std::string_view kGithubHost = "github.com";
inline constexpr std::string_view kAzureDevopsHost = "dev.azure.com";
inline constexpr std::string_view kAzureDevopsSshHost = "ssh.dev.azure.com";
inline constexpr std::string_view kVisualStudioSshHost = "vs-ssh.visualstudio.com";
inline constexpr std::string_view kVisualStudioHostSuffix = ".visualstudio.com";

// "host/path" in lower case, without scheme, user, port or trailing ".git"; none when the text
// names no host and path.
std::optional<std::string> remote_repo_key(std::string_view remote);

// "owner/name" of a GitHub repository key; none for any other key.
std::optional<std::string> github_repo_slug(std::string_view key);

// "organization/project/repository" of an Azure DevOps repository key (percent-encoded names
// decoded); none for any other key.
std::optional<std::string> azure_devops_repo_triple(std::string_view key);

}  // namespace wendro
