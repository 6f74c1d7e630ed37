/*
 * Reaches an organisation's company repository in two ways: single files through GitHub's contents
 * API, and the whole repository through a local mirror. The access bound to an engine supplies the
 * account's settings and its credential, and the GitHub client is copied out of that credential. A
 * file write or delete first reads the file, both to see whether there is anything to do and to
 * get the sha the change must name. Opening the repository checks the settings, then the
 * credential, then that GitHub knows the repository, and only then makes the mirror.
 */
#include "daemon/factory/company/org/company_repo.hpp"

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "daemon/factory/forge/forge_handle.hpp"
#include "daemon/factory/forge/repositories.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"

namespace wendro::factory {

namespace {

// Entries are keyed by the engine's address, and `mutex` guards the map. Binding the same engine
// again replaces its entry.
struct AccessSlot {
  std::mutex mutex;
  std::map<const FactoryEngine*, OrgCompanyAccess> bound;
};
// Allocated once and not destroyed, so the slot stays usable for code that runs while other
// statics are torn down at exit.
AccessSlot& access_slot() {
  static AccessSlot* slot = new AccessSlot();
  return *slot;
}

// Repo `acme/hq` and path `company.toml` give `/repos/acme/hq/contents/company.toml`.
std::string contents_path(std::string_view repo, std::string_view path) { return fmt::format("/repos/{}/contents/{}", repo, path); }

// The reply's `sha`, which an update or a delete must name.
forge::ForgeResult<std::string> blob_sha(const json::Value& reply, std::string_view path) {
  // For a directory GitHub answers with an array, not an object, so such a path ends in this error
  // as well.
  const json::Value* sha = reply.is_object() ? reply.find("sha") : nullptr;
  if (!sha || !sha->is_string()) return forge::forge_fail(Error(fmt::format("GitHub returned no sha for {}", path)));
  return sha->as_string();
}

// Whether the reply's base64 `content` (split into lines as GitHub sends it) is `text`.
bool holds_text(const json::Value& reply, std::string_view text) {
  const json::Value* content = reply.is_object() ? reply.find("content") : nullptr;
  // A reply without text content, or with base64 that does not decode, counts as different, so the
  // commit goes on to write the file.
  if (!content || !content->is_string()) return false;
  std::string joined = content->as_string();
  std::erase(joined, '\n');
  auto bytes = base64::decode(joined);
  return bytes && std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) == text;
}

}  // namespace

void bind_org_company_access(const FactoryEngine& engine, OrgCompanyAccess access) {
  AccessSlot& slot = access_slot();
  std::lock_guard hold(slot.mutex);
  slot.bound[&engine] = std::move(access);
}

// Returns a copy, so the caller can use the callbacks, and suspend while doing so, without holding
// the mutex.
OrgCompanyAccess org_company_access(const FactoryEngine& engine) {
  AccessSlot& slot = access_slot();
  std::lock_guard hold(slot.mutex);
  auto found = slot.bound.find(&engine);
  return found == slot.bound.end() ? OrgCompanyAccess{} : found->second;
}

std::chrono::steady_clock::time_point org_steady_now(const OrgCompanyAccess& access) {
  return access.steady_now ? access.steady_now() : Clock::real().now_steady();
}

Result<GithubAccountConfig> github_company_account(const OrgCompanyAccess& access, const Uuid& account_id, std::string_view not_github) {
  if (!access.account) return failf("no factory account {}", account_id.to_string());
  auto account = access.account(account_id);
  if (!account) return std::unexpected(std::move(account.error()));
  const auto* github = std::get_if<GithubAccountConfig>(&*account);
  if (!github) return fail(std::string(not_github));
  return *github;
}

std::string company_repo_name(const GithubAccountConfig& account) {
  // An empty `company_repo` counts as unset, so org `acme` then gives `acme/hq`. Without an org
  // the name would come out as `/hq`, which is why `open_company_repo` checks the org first.
  const std::string name = account.company_repo && !account.company_repo->empty() ? *account.company_repo : std::string(kDefaultCompanyRepo);
  return fmt::format("{}/{}", account.org.value_or(""), name);
}

Result<forge::GithubClient> company_github_client(const FactoryForgeCredential& credential, std::string_view not_github) {
  if (credential.forge != FactoryForgeCredential::Forge::Github) return fail(std::string(not_github));
  // The credential may lack a handle, or its handle may hold another forge's client; both leave
  // this pointer null and give the error below.
  const auto* github = credential.handle ? std::get_if<forge::FactoryGithub>(&credential.handle->forge) : nullptr;
  if (!github) return fail("the GitHub account was read without its client");
  return github->client;
}

// `access` and the text behind `not_github` are not copied, so the caller must keep them alive
// until the awaited call ends.
boost::asio::awaitable<Result<forge::GithubClient>> company_account_client(const OrgCompanyAccess& access, Uuid account_id,
                                                                           std::string_view not_github) {
  if (!access.credential) co_return fail("this node keeps no forge credentials for the factory");
  auto credential = co_await access.credential(account_id);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  co_return company_github_client(*credential, not_github);
}

// Blocks on its GitHub calls, so a coroutine should run it through `org_blocking`.
forge::ForgeResult<bool> commit_company_file(forge::GithubClient& client, std::string_view repo, std::string_view path,
                                             std::string_view text) {
  const std::string at = contents_path(repo, path);
  auto current = forge::github_send(client, "GET", at, std::nullopt, false);
  std::optional<std::string> sha;
  if (!current) {
    // Only "not found" means a new file, which is written without a sha. Any other failed read
    // stops here, since the file might exist and its sha would be missing.
    if (!forge::is_not_found_error(current.error()))
      return forge::forge_fail(std::move(current.error()).context(fmt::format("could not read {}", path)));
  } else {
    if (holds_text(*current, text)) return false;
    auto blob = blob_sha(*current, path);
    if (!blob) return forge::forge_fail(std::move(blob.error()));
    sha = std::move(*blob);
  }
  json::Object body{{"message", json::Value(fmt::format("chore: update Wendro company {}", path))},
                    {"content", json::Value(base64::encode(text))}};
  // GitHub refuses the update when the file no longer has this sha, so a commit that changed it
  // since the read is not overwritten.
  if (sha) body.push_back({"sha", json::Value(*sha)});
  auto written = forge::github_send(client, "PUT", at, json::Value(std::move(body)), false);
  if (!written)
    return forge::forge_fail(std::move(written.error())
                                 .context(fmt::format("could not commit {} to {}; the factory token needs Contents (write) on it, and a "
                                                      "protected default branch refuses direct commits",
                                                      path, repo)));
  return true;
}

forge::ForgeResult<bool> delete_company_file(forge::GithubClient& client, std::string_view repo, std::string_view path) {
  const std::string at = contents_path(repo, path);
  auto current = forge::github_send(client, "GET", at, std::nullopt, false);
  if (!current) {
    // The wanted state is already there, so repeating a delete succeeds with false and makes no
    // commit.
    if (forge::is_not_found_error(current.error())) return false;
    return forge::forge_fail(std::move(current.error()).context(fmt::format("could not read {}", path)));
  }
  auto sha = blob_sha(*current, path);
  if (!sha) return forge::forge_fail(std::move(sha.error()));
  // The sha ties the delete to the version just read; GitHub refuses it when the file has changed
  // since.
  json::Value body(json::Object{{"message", json::Value(fmt::format("chore: remove Wendro company {}", path))}, {"sha", json::Value(*sha)}});
  auto removed = forge::github_send(client, "DELETE", at, body, false);
  if (!removed)
    return forge::forge_fail(std::move(removed.error())
                                 .context(fmt::format("could not delete {} from {}; the factory token needs Contents (write) on it, and a "
                                                      "protected default branch refuses direct commits",
                                                      path, repo)));
  return true;
}

boost::asio::awaitable<Result<CompanyRepo>> open_company_repo(const FactoryEngine& engine, Uuid account_id) {
  // A copy in the coroutine's frame, so it stays valid across the suspensions below even if the
  // engine is bound again meanwhile.
  const OrgCompanyAccess access = org_company_access(engine);
  auto account = github_company_account(access, account_id, kNotGithubCompany);
  if (!account) co_return std::unexpected(std::move(account.error()));
  if (!account->org) co_return fail(std::string(kNoCompanyOrg));
  CompanyRepo out;
  out.org = *account->org;
  out.full_name = company_repo_name(*account);
  if (!access.credential) co_return fail("this node keeps no forge credentials for the factory");
  auto credential = co_await access.credential(account_id);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  // The client is a copy, which lets the credential itself be moved into `ensure_mirror` further
  // down.
  auto client = company_github_client(*credential, kNotGithubCompany);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const std::string repo = out.full_name;
  // The lambda refers to locals of this coroutine, which holds because its result is awaited right
  // here, before they go away.
  auto exists = co_await org_blocking(access, [&client, &repo] { return github_repo_exists(*client, repo); });
  if (!exists) co_return std::unexpected(Error(std::move(exists.error()).error()));
  if (!*exists) co_return failf("{} does not exist yet; set up the company first", repo);
  const std::filesystem::path factory_dir = engine.factory_dir();
  auto mirror = co_await ensure_mirror(factory_dir, std::move(*credential), repo);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  out.mirror = *mirror;
  // The branch is read from the mirror, so this step has to follow `ensure_mirror`.
  auto branch = co_await default_branch(out.mirror);
  if (!branch) co_return std::unexpected(std::move(branch.error()));
  out.branch = std::move(*branch);
  co_return out;
}

}  // namespace wendro::factory
