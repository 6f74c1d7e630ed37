/*
 * Gives factory work its way into a forge account: it finds the account, checks its purpose and
 * node, reads the stored credential and builds a client or git access from them. It reaches the
 * three services only through the callbacks in FactoryForgeSources, and an empty callback means
 * that the service is absent. factory_forge_credential is the general entry: host_account_forge
 * picks the forge by account id, then the function for that forge loads the credential. Its result
 * can be passed to factory_git_access for use with git. Accounts and credentials are read through
 * the callbacks on each call and not kept here.
 */
#include "daemon/forge/factory/access.hpp"

#include <algorithm>

#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/azure_devops/poll/poll.hpp"
#include "daemon/forge/azure_devops/service_state.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "daemon/forge/github/service_state.hpp"
#include "daemon/forge/gitlab/poll_state.hpp"
#include "daemon/forge/gitlab/service_state.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {

namespace {

constexpr std::string_view kBrowseOnly = "account '{}' is for browsing only; the factory uses only accounts marked factory or both";

// An unset list counts as one without the account, so callers need not test whether a service
// exists.
template <class Config>
std::optional<Config> find_by_id(const std::function<std::vector<Config>()>& list, const Uuid& id) {
  if (!list) return std::nullopt;
  for (auto& account : list())
    if (account.id == id) return account;
  return std::nullopt;
}

// Stricter than served_here: a standby node counts as elsewhere. Without a local node id no
// account is hosted elsewhere.
template <class Config>
bool hosted_elsewhere(const FactoryForgeSources& sources, const Config& account) {
  return sources.local_node_id && account.host_node_id != *sources.local_node_id;
}

// Host or standby: where work on the account may run while its host is away.
template <class Config>
bool served_here(const FactoryForgeSources& sources, const Config& account) {
  if (!sources.local_node_id) return true;
  const Uuid& self = *sources.local_node_id;
  return account.host_node_id == self ||
         std::find(account.standby_node_ids.begin(), account.standby_node_ids.end(), self) != account.standby_node_ids.end();
}

// The account read again for factory work on a host or standby node.
template <class Config>
Result<Config> require_account(const FactoryForgeSources& sources, const std::function<std::vector<Config>()>& list,
                               const Uuid& id, std::string_view missing) {
  // A missing account is reported before a wrong node, with the caller's own text since the forge
  // is not known here.
  auto found = find_by_id(list, id);
  if (!found) return fail(std::string(missing));
  if (!served_here(sources, *found)) return fail("factory work belongs on the account's host node");
  return std::move(*found);
}

// Blank text counts as no credential. Either a token or an app's private key is enough.
bool usable(const GithubToken& t) {
  return !text::trim_space(t.token).empty() || (t.app && !text::trim_space(t.app->private_key).empty());
}

}  // namespace

FactoryForgeSources factory_forge_sources(std::shared_ptr<GithubService> github, std::shared_ptr<GitlabService> gitlab,
                                          std::shared_ptr<AzureDevopsService> azure_devops, std::optional<Uuid> local_node_id) {
  FactoryForgeSources s;
  s.local_node_id = local_node_id;
  if (github) {
    s.endpoints = github->deps().endpoints;
    // The callbacks capture the shared_ptr, so the service stays alive as long as any copy of the
    // sources does.
    s.github_accounts = [github] { return github->forge_accounts(); };
    s.github_credential = [github](const Uuid& id) { return github->stored_credential(id); };
    s.github_bearer = [github](const Uuid& id, const GithubToken& t) { return github->app_tokens().github_account_token(id, t); };
  }
  if (azure_devops) {
    // One set of endpoints serves all three forges, taken from the first service present in the
    // order GitHub, Azure DevOps, GitLab.
    if (!github) s.endpoints = azure_devops->deps().endpoints;
    s.azure_devops_accounts = [azure_devops] { return azure_devops->azure_devops_accounts(); };
    s.azure_devops_credential = [azure_devops](const Uuid& id) { return azure_devops->stored_azure_devops_credential(id); };
    s.az_cli = [azure_devops] { return azure_devops->deps().az; };
  }
  if (gitlab) {
    if (!github && !azure_devops) s.endpoints = gitlab->deps().endpoints;
    s.gitlab_accounts = [gitlab] { return gitlab->gitlab_accounts(); };
    s.gitlab_credential = [gitlab](const Uuid& id) { return gitlab->stored_gitlab_token(id); };
  }
  return s;
}

// Checks neither the account's purpose nor its node; factory_forge_credential does so through
// host_account_forge before calling, and a direct caller has to do it itself.
Result<GithubFactoryToken> github_factory_token(const FactoryForgeSources& sources, const Uuid& id) {
  auto stored = sources.github_credential ? sources.github_credential(id) : std::nullopt;
  // Dropping an unusable credential here makes it report the same error as a missing one.
  if (stored && !usable(*stored)) stored.reset();
  if (!stored) return fail("no GitHub token is set for this account");
  // A plain token is used as stored, apart from its blanks; an app credential has to be exchanged
  // for a bearer token first, which can fail.
  if (!stored->app) return GithubFactoryToken{std::string(text::trim_space(stored->token)), stored->login};
  if (!sources.github_bearer) return fail("the GitHub App is not set up");
  auto bearer = sources.github_bearer(id, *stored);
  if (!bearer) return std::unexpected(Error(bearer.error().error()));
  return GithubFactoryToken{std::move(*bearer), stored->login};
}

// Accepts the account's host and its standby nodes. Account, purpose and credential are checked in
// that order, so a browse-only account is refused before its credential is read.
Result<FactoryAzureDevops> azure_devops_factory_access(const FactoryForgeSources& sources, const Uuid& id) {
  auto account = require_account(sources, sources.azure_devops_accounts, id, "no such Azure DevOps account");
  if (!account) return std::unexpected(std::move(account.error()));
  if (account->purpose == ForgeAccountPurpose::Browse) return failf(kBrowseOnly, account->name);
  auto stored = sources.azure_devops_credential ? sources.azure_devops_credential(id) : std::nullopt;
  // Two outcomes need separate handling: an error when the credential is refused for this account,
  // and an empty optional when there is none to use.
  auto kept = check_credential_base_url(std::move(stored), *account);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (!*kept) return fail("no Azure DevOps credential is set for the factory account");
  // Without an Azure DevOps service to supply it, the az command line tool is looked up on the
  // spot.
  AzCli az = sources.az_cli ? sources.az_cli() : find_az_cli();
  // The client must be built before the return below moves the account away, since it reads
  // base_url.
  AzureDevopsClient client = azure_devops_http_client(sources.endpoints, account->base_url, azure_devops_client_auth(**kept), std::move(az));
  return FactoryAzureDevops{std::move(*account), std::move(client)};
}

Result<FactoryGitlab> gitlab_factory_access(const FactoryForgeSources& sources, const Uuid& id) {
  auto account = require_account(sources, sources.gitlab_accounts, id, "no such GitLab account");
  if (!account) return std::unexpected(std::move(account.error()));
  if (account->purpose == ForgeAccountPurpose::Browse) return failf(kBrowseOnly, account->name);
  auto stored = sources.gitlab_credential ? sources.gitlab_credential(id) : std::nullopt;
  // A blank token is cleared first, so it ends in the "no GitLab token" error and not in a client
  // that sends an empty one.
  if (stored && text::trim_space(stored->token).empty()) stored.reset();
  auto kept = keep_gitlab_token(std::move(stored), *account);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (!*kept) return fail("no GitLab token is set for the factory account");
  auto client = gitlab_http_client(sources.endpoints, account->base_url, std::string(text::trim_space((*kept)->token)));
  if (!client) return std::unexpected(std::move(client.error()).context("failed to build the GitLab HTTP client"));
  // The client was given the trimmed token, while the stored credential is handed on unchanged.
  return FactoryGitlab{std::move(*account), std::move(**kept), std::move(*client)};
}

Result<FactoryAccount> host_account_forge(const FactoryForgeSources& sources, const Uuid& id) {
  // One generic check serves all three account types, so purpose and host rules cannot drift apart
  // between forges. Purpose comes first: a browse-only account is refused as such on every node.
  auto check = [&](const auto& account) -> Result<FactoryAccount> {
    if (account.purpose == ForgeAccountPurpose::Browse) return failf(kBrowseOnly, account.name);
    if (hosted_elsewhere(sources, account)) return fail("this request belongs on the account's host node");
    return FactoryAccount(account);
  };
  // The first list holding the id decides the forge, and a failed check ends the search instead of
  // trying the next list.
  if (auto a = find_by_id(sources.github_accounts, id)) return check(*a);
  if (auto a = find_by_id(sources.azure_devops_accounts, id)) return check(*a);
  if (auto a = find_by_id(sources.gitlab_accounts, id)) return check(*a);
  return failf("no factory account {}", id.to_string());
}

// Only the host node gets through here, although the Azure DevOps and GitLab functions called
// below would also accept a standby.
Result<FactoryForge> factory_forge_credential(const FactoryForgeSources& sources, const Uuid& id) {
  auto account = host_account_forge(sources, id);
  if (!account) return std::unexpected(std::move(account.error()));
  if (auto* github = std::get_if<GithubAccountConfig>(&*account)) {
    auto token = github_factory_token(sources, id);
    if (!token) return std::unexpected(std::move(token.error()).context("no GitHub token is set for the factory account"));
    // Built before the token is moved into the result; after the move the client would get an
    // emptied string.
    GithubClient client = github_http_client(sources.endpoints, token->token);
    return FactoryForge(FactoryGithub{std::move(*github), std::move(token->token), std::move(token->login), std::move(client),
                                      sources.endpoints.github_web});
  }
  if (std::holds_alternative<AzureDevopsAccountConfig>(*account)) {
    // The account is read a second time inside this call, so the result carries that newer copy
    // and the one found above served only to choose the forge.
    auto access = azure_devops_factory_access(sources, id);
    if (!access) return std::unexpected(std::move(access.error()));
    return FactoryForge(std::move(*access));
  }
  auto access = gitlab_factory_access(sources, id);
  if (!access) return std::unexpected(std::move(access.error()));
  return FactoryForge(std::move(*access));
}

// GitHub and GitLab hand git a token, while Azure DevOps hands it a ready authorization header,
// whose making can fail.
Result<FactoryGitAccess> factory_git_access(FactoryForge& forge) {
  FactoryGitAccess out;
  if (auto* g = std::get_if<FactoryGithub>(&forge)) {
    out.forge = FactoryGitAccess::Forge::Github;
    out.base_url = g->web_base;
    out.token = g->token;
  } else if (auto* l = std::get_if<FactoryGitlab>(&forge)) {
    out.forge = FactoryGitAccess::Forge::Gitlab;
    out.base_url = l->client.base_url;
    out.token = std::string(text::trim_space(l->client.token));
  } else {
    // std::get relies on Azure DevOps being the only alternative left; a fourth forge type would
    // throw here until it gets its own branch.
    auto& a = std::get<FactoryAzureDevops>(forge);
    auto header = azure_devops_auth_header(a.client);
    if (!header) return std::unexpected(std::move(header.error()));
    out.forge = FactoryGitAccess::Forge::AzureDevops;
    out.base_url = a.client.base_url;
    out.auth_header = std::move(*header);
  }
  // A trial run: the credential built from out is discarded, and only its error matters, so bad
  // access data fails here and not later when git is started.
  if (auto checked = forge_git_credential(out); !checked) return std::unexpected(std::move(checked.error()));
  return out;
}

// A forge type added to the variant needs its own test here, or it would be named "azure-devops".
std::string_view factory_forge_name(const FactoryForge& forge) {
  if (std::holds_alternative<FactoryGithub>(forge)) return "github";
  if (std::holds_alternative<FactoryGitlab>(forge)) return "gitlab";
  return "azure-devops";
}

}  // namespace wendro::forge
