// The GitHub accounts and credentials of this node, kept in the configuration.
#include "daemon/forge/github/service_state.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/config/live_targets.hpp"
#include "daemon/forge/cluster/credential_sync.hpp"
#include "daemon/forge/core/section_edit.hpp"
#include "daemon/forge/github/account_rules.hpp"
#include "util/clock.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {

namespace {

// Milliseconds since the Unix epoch, the unit of the `updated_at` stamps.
std::int64_t now_ms() { return Timestamp::now().unix_ms(); }

}  // namespace

GithubHost::GithubHost(const Uuid& id) : state(new_github_account_state(id)) {}

std::shared_ptr<GithubService> new_github_service_state(GithubServiceDeps deps) {
  return std::make_shared<GithubService>(std::move(deps));
}

// `deps` has been moved from by the time the later members are built, so they read `deps_`. This
// relies on `deps_` being declared before them in the class.
GithubService::GithubService(GithubServiceDeps deps)
    : deps_(std::move(deps)), cursors_(deps_.data_dir / "github", "GitHub"), app_tokens_(deps_.endpoints) {}

// Returns a copy, so callers hold no lock and do not see later edits. No configuration and no
// GitHub section both give an empty list.
std::vector<GithubAccountConfig> GithubService::forge_accounts() const {
  auto snapshot = deps_.config->snapshot();
  if (!snapshot || !snapshot->github) return {};
  return snapshot->github->accounts;
}

Result<GithubAccountConfig> GithubService::forge_account(const Uuid& id) const {
  for (auto& a : forge_accounts())
    if (a.id == id) return a;
  return fail("no such GitHub account");
}

// An unknown account is reported as such before the host check, so the two failures stay
// distinguishable.
Result<GithubAccountConfig> GithubService::host_account(std::string_view work, const Uuid& id) const {
  auto found = forge_account(id);
  if (!found) return found;
  if (!may_host(host_list(*found), nodes_.local_node_id())) return fail(fmt::format("{} belongs on the account's host node", work));
  return found;
}

// The forge:: prefix is needed, since the member's own name hides the free function.
Uuid GithubService::preferred_host(const GithubAccountConfig& account) const {
  return forge::preferred_host(host_list(account), nodes_.local_node_id(), nodes_.online());
}

// The poller is woken only when nodes_ returns true for the update.
void GithubService::set_node_online(const Uuid& node, bool up) {
  if (nodes_.set_node_online(node, up)) wake();
}

std::optional<GithubToken> GithubService::stored_credential(const Uuid& id) const {
  auto snapshot = deps_.config->snapshot();
  if (!snapshot || !snapshot->github) return std::nullopt;
  auto it = snapshot->github->tokens.find(id.to_string());
  if (it == snapshot->github->tokens.end()) return std::nullopt;
  const GithubToken& t = it->second;
  // Either a personal token or an App private key is enough. A token of only spaces without an App
  // key counts as no credential at all.
  const bool usable = !text::trim_space(t.token).empty() || (t.app && !text::trim_space(t.app->private_key).empty());
  if (!usable) return std::nullopt;
  return t;
}

// A nil id marks a new account and gets a fresh one; a known id replaces its entry in place, so
// the list keeps its order. The writer lock is held from the copy to the replace, so no concurrent
// edit is lost.
Result<std::vector<GithubAccountConfig>> GithubService::save_account(GithubAccountConfig account) {
  if (account.id.is_nil()) account.id = Uuid::v4();
  std::vector<GithubAccountConfig> list;
  {
    std::lock_guard writer(deps_.config->writer_mutex());
    // Edits go to a private copy. If saving fails, the copy is dropped and the running
    // configuration keeps its old content.
    auto next = config_copy_for_edit(*deps_.config);
    if (!next->github) next->github = config::GithubSection{};
    auto& section = *next->github;
    auto found = std::find_if(section.accounts.begin(), section.accounts.end(), [&](auto& a) { return a.id == account.id; });
    if (found != section.accounts.end())
      *found = account;
    else
      section.accounts.push_back(account);
    // The credentials follow the new host lists before this node drops those it may no longer hold.
    relay_forge_credentials<GithubForge>(nodes_, section, section.accounts);
    retain_hosted_credentials(section.tokens, section.accounts, nodes_.local_node_id());
    // The stamp grows even if the clock stands still or goes back: with a previous stamp of 1000,
    // a clock at 900 gives 1001 and a clock at 2000 gives 2000.
    section.updated_at = std::max(now_ms(), section.updated_at + 1);
    if (auto saved = deps_.save_config(*next); !saved)
      return std::unexpected(std::move(saved.error()).context("failed to save the GitHub account list"));
    // Taken before `next` is moved away, because `section` refers into it.
    list = section.accounts;
    deps_.config->replace(std::move(next));
  }
  poll_soon(account.id);
  return list;
}

// Mirrors save_account: edit a copy, save it, then swap it in. An unknown id returns before
// anything is written.
Result<std::vector<GithubAccountConfig>> GithubService::delete_account(const Uuid& id) {
  std::vector<GithubAccountConfig> list;
  {
    std::lock_guard writer(deps_.config->writer_mutex());
    auto next = config_copy_for_edit(*deps_.config);
    if (!next->github) return fail("no such GitHub account");
    auto& section = *next->github;
    if (std::erase_if(section.accounts, [&](auto& a) { return a.id == id; }) == 0) return fail("no such GitHub account");
    // Only the credentials of accounts still listed (and hosted here) stay.
    relay_forge_credentials<GithubForge>(nodes_, section, section.accounts);
    retain_hosted_credentials(section.tokens, section.accounts, nodes_.local_node_id());
    section.updated_at = std::max(now_ms(), section.updated_at + 1);
    if (auto saved = deps_.save_config(*next); !saved)
      return std::unexpected(std::move(saved.error()).context("failed to save the GitHub account list"));
    list = section.accounts;
    deps_.config->replace(std::move(next));
  }
  {
    // Runs only after the save succeeded and the writer lock is released, so the two locks are not
    // nested here. A request still using the client keeps its slot alive through its shared
    // pointer.
    std::lock_guard hold(clients_mutex_);
    clients_.erase(id);
  }
  wake();
  return list;
}

Result<void> GithubService::store_forge_credential(const Uuid& id, std::optional<GithubToken> credential, std::string_view noun) {
  return forge::store_forge_credential<GithubForge>(*deps_.config, deps_.save_config, nodes_, id, std::move(credential), noun,
                                                    now_ms());
}

// Resets the client and its key together, so the next request prepares one for the new credential.
void GithubService::apply_credential_change(const Uuid& id) {
  {
    auto slot = forge_client(id);
    // with_github_client holds the same lock while an operation runs, so this waits for that
    // operation to end. Calling it from inside one on the same account would deadlock.
    std::lock_guard hold(slot->lock);
    slot->client.reset();
    slot->credential_key.clear();
  }
  poll_soon(id);
}

}  // namespace wendro::forge
