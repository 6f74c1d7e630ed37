#pragma once
// What the factory's forge sync keeps beside the engine: what it is given to reach the forge
// (the account credentials, the forge addresses, the blocking pool and the clock), the issue
// sync state, when each linked board was last synced, and the issue labels last merged into
// each card. Nothing is stored: after a restart every board is synced and every label looked at
// again. Unbound (a daemon without forge accounts, most tests), the sync does nothing.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/factory/cards/issue_cards.hpp"
#include "daemon/factory/cards/issue_links.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/issue_sync/state.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "daemon/forge/core/endpoints.hpp"
#include "protocol/factory/rule_files.hpp"
#include "protocol/github/snapshot.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::factory {

inline constexpr std::chrono::seconds kBoardSyncSpacing{600};
inline constexpr std::chrono::seconds kIntakeRulesFor{600};

// A repository's open issues as one GitHub account reads them (at most 500, newest updated
// first; `truncated` when the listing stopped before the end). Blocking.
struct RepoIssueListing {
  std::vector<ListedIssue> issues;
  bool truncated = false;
};
using RepoIssueLister = std::function<Result<RepoIssueListing>(const Uuid& account_id, const std::string& repo)>;

struct ForgeSyncServices {
  // The factory credential of an account (issue sync: claims, issues, labels).
  ForgeCredentialLookup credentials;
  // Board sync reads through the board link's account, whatever its purpose.
  RepoIssueLister list_repo_issues;
  IssueDependencyReader issue_dependencies;
  // The same credential read by a caller already off the event loop (a hold's claim).
  std::function<Result<FactoryForgeCredential>(const Uuid& account_id)> blocking_credentials;
  // How a caller off the event loop waits between claim checks.
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // The issues of a GitHub account's latest published forge snapshot; none without one.
  std::function<std::optional<std::vector<GithubIssue>>(const Uuid& account_id)> snapshot_issues;
  forge::ForgeEndpoints endpoints;
  boost::asio::thread_pool* blocking = nullptr;  // none: forge calls block the caller
  Clock* clock = &Clock::real();
};

class ForgeSyncHub {
 public:
  explicit ForgeSyncHub(ForgeSyncServices services) : services_(std::move(services)), issues_(*services_.clock) {}

  const ForgeSyncServices& services() const { return services_; }
  IssueSyncState& issues() { return issues_; }

  // "factory board sync lock": true when the board was not synced in the last 600 s; the start
  // is then recorded before the sync runs, so a failed sync also waits.
  bool begin_board_sync(const Uuid& board_id);

  // "factory issue labels lock": records `labels` as the issue labels last merged into the card
  // and returns those recorded before (none the first time since the start).
  std::optional<std::vector<std::string>> swap_issue_labels(const Uuid& card_id, std::vector<std::string> labels);

  // "intake lock": a repository's rules as the intake loaded them less than 600 s ago (the
  // inner none: the repository has no rules); keyed by the repository in lower case. Rules
  // kept under an older `generation` (the engine's intake cache was cleared since) count as
  // none.
  std::optional<std::optional<RepoConfig>> intake_rules(const std::string& key, std::uint64_t generation);
  void keep_intake_rules(const std::string& key, std::uint64_t generation, std::optional<RepoConfig> rules);

 private:
  ForgeSyncServices services_;
  IssueSyncState issues_;
  std::mutex boards_mutex_;
  std::map<Uuid, Clock::SteadyTime> board_syncs_;
  std::mutex labels_mutex_;
  std::map<Uuid, std::vector<std::string>> issue_labels_;
  struct IntakeRules {
    Clock::SteadyTime loaded_at;
    std::uint64_t generation = 0;
    std::optional<RepoConfig> rules;
  };
  std::mutex intake_mutex_;
  std::map<std::string, IntakeRules> intake_rules_;
};

// Replaces whatever the engine's forge sync held before with fresh state.
void bind_forge_sync(const FactoryEngine& engine, ForgeSyncServices services);
// Drops the engine's forge sync (an engine that ends before the process: tests).
void unbind_forge_sync(const FactoryEngine& engine);
// None until bound.
std::shared_ptr<ForgeSyncHub> forge_sync_hub(const FactoryEngine& engine);

// A blocking forge call, on the hub's pool when it has one.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> forge_call(const ForgeSyncHub& hub, F call) {
  boost::asio::thread_pool* pool = hub.services().blocking;
  if (!pool) co_return call();
  co_return co_await run_blocking(*pool, std::move(call));
}

}  // namespace wendro::factory
