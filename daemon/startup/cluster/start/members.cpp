// The pinned peers of an older [cluster] section admitted as signed members, and the
// configuration saved with them.

#include "daemon/startup/cluster/start/members.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "daemon/cluster_bridge/membership/roster.hpp"
#include "daemon/config/file/save.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/startup/phases/steps.hpp"
#include "util/clock.hpp"
#include "util/history/config_history.hpp"
#include "util/identity/node_identity.hpp"
#include "util/own_strand.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {

namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().now_system().time_since_epoch()).count();
}

// Blocking: the admission on the loaded configuration; the configuration as saved.
Result<config::ConfigSnapshot> admit_on_loaded(const StartupConfig& loaded, const identity::IdentityKeyPair& own,
                                               std::vector<config::MemberRecord>& signed_here) {
  config::SharedConfig shared(loaded.loaded);
  auto admitted = admit_pinned_members(shared, loaded.config_path, own);
  if (!admitted) return std::unexpected(std::move(admitted.error()));
  signed_here = std::move(*admitted);
  return shared.snapshot();
}

// Blocking: what the load changed written back first, then a cluster start's admission: two
// saves, each with its own history version, in the order they were made.
Result<config::ConfigSnapshot> save_and_admit(const StartupConfig& loaded, const identity::IdentityKeyPair& own,
                                              std::vector<config::MemberRecord>& signed_here) {
  if (auto saved = save_startup_changes(loaded); !saved) return std::unexpected(saved.error());
  if (!is_cluster_start(loaded)) return loaded.loaded;
  return admit_on_loaded(loaded, own, signed_here);
}

boost::asio::awaitable<Result<config::ConfigSnapshot>> save_and_admit_members(RunContext& ctx, Startup& s) {
  if (!s.config->unsaved_at && !is_cluster_start(*s.config)) co_return s.config->loaded;
  co_return co_await run_blocking(*ctx.blocking, [&] { return save_and_admit(*s.config, s.identity->pair, s.signed_members); });
}

// A cluster start's peer port waits for the held sessions' re-attaches, and their scan of the
// machine's processes needs nothing of the store: it runs beside the opening.
boost::asio::awaitable<std::shared_ptr<const std::vector<pty_holder::RunningHolder>>> find_holders_for_cluster_start(
    RunContext& ctx, Startup& s) {
  if (!is_cluster_start(*s.config)) co_return nullptr;
  co_return co_await find_running_holders_early(ctx);
}

}  // namespace

boost::asio::awaitable<Result<void>> open_store_and_admit_members(RunContext& ctx, Startup& s) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto store = open_store(ctx, s);
  auto members = save_and_admit_members(ctx, s);
  auto holders = find_holders_for_cluster_start(ctx, s);
  // The start runs on the daemon's loop, served by many threads: the group's three operations
  // complete through a strand of their own.
  auto all = std::move(store) && std::move(members) && std::move(holders);
  auto [opened, saved, running] = co_await on_own_strand(std::move(all));
  s.running_holders = std::move(running);
  if (!opened) co_return opened;
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  if (*saved != s.config->loaded || s.config->unsaved_at) {
    auto next = std::make_shared<StartupConfig>(*s.config);
    next->loaded = std::move(*saved);
    next->unsaved_at.reset();
    s.config = std::move(next);
  }
  co_return Result<void>{};
}

Result<std::vector<config::MemberRecord>> admit_pinned_members(config::SharedConfig& shared, const std::filesystem::path& path,
                                                               const identity::IdentityKeyPair& own) {
  std::lock_guard writer(shared.writer_mutex());
  auto current = shared.snapshot();
  if (!current->cluster) return {};
  auto next = std::make_shared<config::DaemonConfig>(*current);
  if (!cluster_bridge::admit_pinned_peers(*next->cluster, own, now_ms())) return {};
  auto signed_here = next->cluster->members;
  auto origin = history::daemon_change_origin();
  origin.reason = "admit pinned peers as cluster members";
  if (auto saved = config::save_config_with_origin(path, *next, origin); !saved)
    return std::unexpected(saved.error().context("failed to save the migrated cluster membership"));
  shared.replace(std::move(next));
  return signed_here;
}

}  // namespace wendro::daemon
