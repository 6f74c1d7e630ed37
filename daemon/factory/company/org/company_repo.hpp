#pragma once
// An organisation's company repository on GitHub ("{org}/{company_repo}", "hq" when the account
// names none): what the organisation code reaches the forge with, the repository opened for
// file work through the factory's mirror, and single files written to or removed from its
// default branch through the contents API, each as a commit of its own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/mirror/forge_mirror.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "daemon/forge/factory/access.hpp"
#include "daemon/forge/github/api/client.hpp"
#include "protocol/github/account.hpp"
#include "util/error.hpp"
#include "util/platform/os_users.hpp"
#include "util/run_blocking.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::string_view kDefaultCompanyRepo = "hq";
inline constexpr std::string_view kCompanyRulesFile = ".wendro/company/factory.toml";
inline constexpr std::string_view kNotGithubCompany = "a company needs a GitHub factory account";
inline constexpr std::string_view kNoCompanyOrg = "set the organization or user of the factory account first";

// How the organisation code reaches a factory account: the account as this node hosts it for
// factory work (its refusals are the caller's error), the account's credential with its client,
// the pool blocking GitHub calls run on (none: in the caller), the steady time the roster
// cache is aged by (none: the real clock) and the node's OS accounts (none: read afresh).
struct OrgCompanyAccess {
  std::function<Result<forge::FactoryAccount>(const Uuid& account_id)> account;
  ForgeCredentialLookup credential;
  boost::asio::thread_pool* blocking = nullptr;
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  std::function<platform::OsUsers()> os_users;
};
// Bound once at start-up; unbound, every account reads as unknown.
void bind_org_company_access(const FactoryEngine& engine, OrgCompanyAccess access);
OrgCompanyAccess org_company_access(const FactoryEngine& engine);
std::chrono::steady_clock::time_point org_steady_now(const OrgCompanyAccess& access);

// The account's GitHub settings, or `not_github` for a GitLab or Azure DevOps account.
Result<GithubAccountConfig> github_company_account(const OrgCompanyAccess& access, const Uuid& account_id, std::string_view not_github);
// "{org}/{company_repo}", "hq" when unset; the account's `org` must be set.
std::string company_repo_name(const GithubAccountConfig& account);
// A copy of the credential's GitHub client (a client is used by one caller at a time).
Result<forge::GithubClient> company_github_client(const FactoryForgeCredential& credential, std::string_view not_github);

// The account's GitHub client, read through its factory credential.
boost::asio::awaitable<Result<forge::GithubClient>> company_account_client(const OrgCompanyAccess& access, Uuid account_id,
                                                                           std::string_view not_github);

// Runs a blocking call on the access's pool, or in the caller without one.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> org_blocking(const OrgCompanyAccess& access, F call);

// Writes `text` to `path` on the default branch; false when the file already held those bytes.
forge::ForgeResult<bool> commit_company_file(forge::GithubClient& client, std::string_view repo, std::string_view path,
                                             std::string_view text);
// Removes `path` from the default branch; false when there was no such file.
forge::ForgeResult<bool> delete_company_file(forge::GithubClient& client, std::string_view repo, std::string_view path);

// The company repository opened for file work: its mirror just fetched and its default branch.
struct CompanyRepo {
  std::string org;
  std::string full_name;
  std::filesystem::path mirror;
  std::string branch;
};
// "{} does not exist yet; set up the company first" when GitHub does not know the repository,
// found before anything is written to disk.
boost::asio::awaitable<Result<CompanyRepo>> open_company_repo(const FactoryEngine& engine, Uuid account_id);

// The same step under the name the Files tab's requests use.
using ResolvedCompanyRepo = CompanyRepo;
inline boost::asio::awaitable<Result<ResolvedCompanyRepo>> resolve_company_repo(const FactoryEngine& engine, Uuid account_id) {
  return open_company_repo(engine, account_id);
}

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> org_blocking(const OrgCompanyAccess& access, F call) {
  if (!access.blocking) co_return call();
  co_return co_await run_blocking(*access.blocking, std::move(call));
}

}  // namespace wendro::factory
