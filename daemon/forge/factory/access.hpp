#pragma once
// Factory work's handle on a forge account: the account found among the three forges' lists,
// refused when it is for browsing only or served by another node, its stored credential kept
// only when it was set for the account's current address, and an API client built from both.
// From the handle comes what the daemon's own git fetches and pushes with. Calls block (a
// GitHub App's installation token may be fetched); run them on the blocking pool.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/forge/azure_devops/api/client.hpp"
#include "daemon/forge/core/endpoints.hpp"
#include "daemon/forge/factory/git_credential.hpp"
#include "daemon/forge/github/api/client.hpp"
#include "daemon/forge/gitlab/client.hpp"
#include "protocol/azure_devops/azure_devops_account.hpp"
#include "protocol/github/account.hpp"
#include "protocol/github/credential.hpp"
#include "protocol/gitlab/gitlab_account.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::forge {

class GithubService;
class GitlabService;
class AzureDevopsService;

// Where the lookups read from: the configuration's account lists and stored sign-ins, this
// node's id (absent on a standalone daemon) and, for GitHub, the bearer of a stored sign-in (the
// token itself, or an App's installation token).
struct FactoryForgeSources {
  std::optional<Uuid> local_node_id;
  ForgeEndpoints endpoints;
  std::function<std::vector<GithubAccountConfig>()> github_accounts;
  std::function<std::optional<GithubToken>(const Uuid&)> github_credential;
  std::function<ForgeResult<std::string>(const Uuid&, const GithubToken&)> github_bearer;
  std::function<std::vector<AzureDevopsAccountConfig>()> azure_devops_accounts;
  std::function<std::optional<AzureDevopsCredential>(const Uuid&)> azure_devops_credential;
  std::function<AzCli()> az_cli;  // the az program the client runs; empty: looked up
  std::function<std::vector<GitlabAccountConfig>()> gitlab_accounts;
  std::function<std::optional<GitlabToken>(const Uuid&)> gitlab_credential;
};

// The sources of this node's three services (any may be null: its forge has no accounts here).
FactoryForgeSources factory_forge_sources(std::shared_ptr<GithubService> github, std::shared_ptr<GitlabService> gitlab,
                                          std::shared_ptr<AzureDevopsService> azure_devops,
                                          std::optional<Uuid> local_node_id);

struct FactoryGithub {
  GithubAccountConfig config;
  std::string token;  // the bearer the client sends; a secret
  std::optional<std::string> login;
  GithubClient client;
  std::string web_base;  // the web and git address
};
struct FactoryAzureDevops {
  AzureDevopsAccountConfig config;
  AzureDevopsClient client;
};
struct FactoryGitlab {
  GitlabAccountConfig config;
  GitlabToken token;  // a secret
  GitlabClient client;
};
using FactoryForge = std::variant<FactoryGithub, FactoryAzureDevops, FactoryGitlab>;

using FactoryAccount = std::variant<GithubAccountConfig, AzureDevopsAccountConfig, GitlabAccountConfig>;

// The account by id (GitHub, then Azure DevOps, then GitLab), refused when it is for browsing
// only or, on a node that knows its id, hosted elsewhere.
Result<FactoryAccount> host_account_forge(const FactoryForgeSources& sources, const Uuid& id);

// The handle of a factory account, or the text that tells the user what to fix.
Result<FactoryForge> factory_forge_credential(const FactoryForgeSources& sources, const Uuid& id);

// Its steps for each kind of account, read afresh every call. GitHub: the stored token, or the
// App's installation token ("no GitHub token is set for this account" without a usable record),
// with the stored login.
struct GithubFactoryToken {
  std::string token;  // a secret
  std::optional<std::string> login;
};
Result<GithubFactoryToken> github_factory_token(const FactoryForgeSources& sources, const Uuid& id);
// GitLab and Azure DevOps: the account for factory work on a host or standby node, refused for
// browsing, with a client for the credential stored for its current address.
Result<FactoryGitlab> gitlab_factory_access(const FactoryForgeSources& sources, const Uuid& id);
Result<FactoryAzureDevops> azure_devops_factory_access(const FactoryForgeSources& sources, const Uuid& id);

// What git needs of the handle (`forge_git_credential` and `repository_clone_url` take it):
// GitHub's web origin and token, GitLab's base address and token, Azure DevOps' base address and
// the header its client sends (for an az sign-in a fresh access token, so this may block), the
// header checked as `forge_git_credential` checks it.
Result<FactoryGitAccess> factory_git_access(FactoryForge& forge);

// The forge's folder name in the factory's mirrors: "github", "gitlab" or "azure-devops".
std::string_view factory_forge_name(const FactoryForge& forge);

}  // namespace wendro::forge
