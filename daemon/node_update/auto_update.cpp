/*
 * Runs two endless background loops that meet in the offered version kept behind the hooks. The
 * check loop fetches the manifest and sets or clears that version; the install loop reads it once
 * a minute and starts a cluster update when the readiness rule finds every node idle. Both read
 * the update settings afresh each round, so a changed setting takes effect without a restart.
 * Blocking work goes to the pool, and the loops themselves only wait.
 */
#include "daemon/node_update/auto_update.hpp"

#include <limits>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/config/defaults.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/node_update/client_store.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"
#include "util/update/release/pair.hpp"
#include "util/update/release/version.hpp"
#include "util/update/remote_update.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::node_update {
namespace asio = boost::asio;
namespace {

const log::Log kCheckLog("wendro_daemon");
const log::Log kInstallLog("wendro_daemon::auto_install");

// The timer's error goes into `ec` and is ignored, so a cancelled wait simply returns early
// instead of throwing out of the caller's loop.
asio::awaitable<void> pause(std::chrono::seconds d) {
  wendro::Timer t(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Returns a copy, so the writer mutex is released before the caller reaches its next co_await.
// Without a configuration, a snapshot or an update section the defaults apply.
config::UpdateSection update_section(const NodeUpdateServices& s) {
  if (!s.config) return config::default_update_section();
  std::lock_guard lock(s.config->writer_mutex());
  auto snap = s.config->snapshot();
  return snap && snap->update ? *snap->update : config::default_update_section();
}

}  // namespace

std::optional<std::string> manifest_address(std::optional<std::string_view> manifest_url) {
  if (!manifest_url) return std::nullopt;
  std::string_view u = text::trim_unicode_space(*manifest_url);
  while (!u.empty() && u.back() == '/') u.remove_suffix(1);
  // A value of nothing but slashes ends up empty here and counts as absent.
  if (u.empty()) return std::nullopt;
  std::size_t last = u.rfind('/');
  std::string_view segment = last == std::string_view::npos ? u : u.substr(last + 1);
  // "host/rel/" becomes "host/rel/manifest.json", while "host/rel/beta.json/" loses its slash and
  // stays "host/rel/beta.json".
  if (segment.ends_with(".json")) return std::string(u);
  return std::string(u) + "/manifest.json";
}

Result<std::optional<server_message::RemoteUpdateAvailable>> check_remote_update(const std::string& url,
                                                                                 std::string_view running,
                                                                                 std::string_view platform,
                                                                                 std::optional<std::string> token) {
  auto client = update::update_http_client(token ? std::optional<std::string_view>(*token) : std::nullopt);
  if (!client) return std::unexpected(std::move(client.error()));
  auto manifest = update::fetch_remote_manifest(*client, url);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // Comes before the platform checks, so staged client builds get their sidecars even when this
  // node has no daemon release to gain from the manifest.
  backfill_client_artifact_sidecars(*manifest);
  using None = std::optional<server_message::RemoteUpdateAvailable>;
  if (platform.empty()) return None{};
  if (!update::find_artifact(*manifest, update::ArtifactKind::daemon, platform)) {
    kCheckLog.debug("remote-update auto-check: the signed manifest ships no daemon for this platform",
                    {log::kv("platform", platform)});
    return None{};
  }
  // From here on the manifest is known to ship a daemon for this platform, so a pair that cannot
  // be formed is an error and not "no update".
  auto pair = update::daemon_cli_release_pair(*manifest, platform);
  if (!pair) return std::unexpected(std::move(pair.error()));
  const auto& daemon = pair->daemon->artifact;
  auto order = update::compare_release_versions(daemon.version, running);
  if (!order) return std::unexpected(std::move(order.error()));
  // The manifest's version is the left operand: with 1.4.0 running, 1.5.0 is offered, and 1.4.0 or
  // 1.3.9 gives none.
  if (*order != std::strong_ordering::greater) return None{};
  return server_message::RemoteUpdateAvailable{url, daemon.version, daemon.build_date, std::string(running)};
}

asio::awaitable<void> remote_update_check_task(std::shared_ptr<const NodeUpdateServices> s, AutoUpdateHooks hooks) {
  co_await pause(std::chrono::seconds(30));
  for (;;) {
    auto section = update_section(*s);
    // A floor of one minute: an interval of 0 or 10 waits 60 seconds, one of 3600 is kept.
    auto wait = std::chrono::seconds(std::max<std::uint64_t>(section.interval_secs, 60));
    auto url = manifest_address(section.manifest_url ? std::optional<std::string_view>(*section.manifest_url) : std::nullopt);
    if (section.auto_check && !s->app_managed && url) {
      const std::string& address = *url;
      auto token = section.token;
      auto found = co_await run_blocking(*s->blocking, [&] {
        return check_remote_update(address, s->running_version, s->platform, token);
      });
      // A failed check leaves the earlier offer in place; only a successful check that finds
      // nothing newer clears it.
      if (!found) {
        kCheckLog.warn("remote-update auto-check failed", {log::kv("error", found.error().to_string()), log::kv("url", address)});
      } else if (*found) {
        if (hooks.set_offered_version) hooks.set_offered_version((*found)->manifest_version);
        if (hooks.announce) hooks.announce(**found);
      } else if (hooks.set_offered_version) {
        hooks.set_offered_version(std::nullopt);
      }
    }
    co_await pause(wait);
  }
}

std::string_view wait_reason_name(UpdateWaitReason reason) {
  switch (reason) {
    case UpdateWaitReason::UnknownPeer: return "UnknownPeer";
    case UpdateWaitReason::AgentBusy: return "AgentBusy";
    case UpdateWaitReason::UserActive: return "UserActive";
  }
  return "UnknownPeer";
}

// The reasons are tested in a fixed order: missing knowledge, then busy agents, then recent users.
// A report exactly 300 seconds old still counts, and a node that cannot tell when its user was
// last active blocks the update like an unknown peer.
std::optional<UpdateWaitReason> cluster_update_readiness(std::int64_t now, const NodeActivity& own,
                                                         const std::vector<PeerActivity>& peers) {
  std::vector<NodeActivity> all{own};
  for (const auto& p : peers) {
    if (!p.activity || p.age > std::chrono::seconds(300)) return UpdateWaitReason::UnknownPeer;
    all.push_back(*p.activity);
  }
  for (const auto& a : all)
    if (a.busy_turns != 0) return UpdateWaitReason::AgentBusy;
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();
  for (const auto& a : all) {
    if (!a.last_user_active_at) return UpdateWaitReason::UnknownPeer;
    latest = std::max(latest, *a.last_user_active_at);
  }
  std::int64_t elapsed = 0;
  // An overflowing difference is pinned to the end it ran past: a huge `latest` gives the minimum
  // and reads as active, a hugely negative one gives the maximum and reads as idle.
  if (__builtin_sub_overflow(now, latest, &elapsed)) elapsed = latest > 0 ? std::numeric_limits<std::int64_t>::min()
                                                                          : std::numeric_limits<std::int64_t>::max();
  // With now at 10000, activity at 8201 gives 1799 and waits, while 8200 gives 1800 and passes. A
  // time ahead of `now` gives a negative value and waits too.
  if (elapsed < 1800) return UpdateWaitReason::UserActive;
  return std::nullopt;
}

asio::awaitable<void> auto_install_task(std::shared_ptr<const NodeUpdateServices> s, AutoUpdateHooks hooks) {
  std::optional<std::chrono::steady_clock::time_point> last_attempt;
  std::optional<UpdateWaitReason> last_logged;
  for (;;) {
    co_await pause(std::chrono::seconds(60));
    NodeActivity own{hooks.last_user_active ? std::optional(hooks.last_user_active()) : std::nullopt, 0};
    if (hooks.busy_agents) {
      auto busy = co_await run_blocking(*s->blocking, [&] { return hooks.busy_agents(); });
      if (busy) {
        own.busy_turns += *busy;
      } else {
        kInstallLog.warn("auto-install: could not list agents", {log::kv("error", busy.error().to_string())});
        // Counted as busy because an unknown state must hold the install back, here and on the
        // peers that receive this activity.
        own.busy_turns += 1;
      }
    }
    // Announced before the settings are looked at, so peers learn this node's state even when it
    // does not install by itself.
    if (s->peers) s->peers->announce_activity(own);
    auto section = update_section(*s);
    if (!section.auto_install || !section.auto_check || s->app_managed) continue;
    auto offered = hooks.offered_daemon_version ? hooks.offered_daemon_version() : std::nullopt;
    if (!offered || s->state->in_progress()) continue;
    // Measured on the steady clock, so setting the system time neither shortens nor stretches the
    // hour. The value lives in this coroutine and starts empty with each run of the task.
    if (last_attempt && wendro::Clock::real().now_steady() - *last_attempt < std::chrono::seconds(3600)) continue;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(wendro::Clock::real().now_system().time_since_epoch()).count();
    std::vector<PeerActivity> peers = s->peers ? s->peers->peer_activity_snapshot() : std::vector<PeerActivity>{};
    if (auto reason = cluster_update_readiness(now, own, peers)) {
      // Logs a reason only when it differs from the last one, not once a minute for the same wait.
      if (reason != last_logged) {
        kInstallLog.info("auto-install: update pending, waiting",
                         {log::kv("version", *offered), log::kv("reason", wait_reason_name(*reason))});
        last_logged = reason;
      }
      continue;
    }
    kInstallLog.info("auto-install: the cluster is idle, updating every node", {log::kv("version", *offered)});
    if (s->audit) s->audit("daemon_update", "auto-install");
    // Set before the update starts, so an attempt that fails also uses up the hour.
    last_attempt = wendro::Clock::real().now_steady();
    last_logged.reset();
    start_cluster_update(s, std::nullopt, std::nullopt, false, std::nullopt);
  }
}

void spawn_auto_install_task(asio::any_io_executor loop, std::shared_ptr<const NodeUpdateServices> services,
                             AutoUpdateHooks hooks) {
  spawn_logged(loop, "update auto-install", auto_install_task(std::move(services), std::move(hooks)));
}

std::uint32_t busy_agent_turns(const std::vector<db::AgentInfoRow>& agents, const std::optional<std::string>& own_node_id) {
  std::uint32_t busy = 0;
  for (const auto& a : agents) {
    // Of three agents, one working here, one working but awaiting input and one working on another
    // node, only the first counts when `own_node_id` is given.
    if (!a.activity.is_working || a.activity.awaiting_input || a.activity.limit_waiting) continue;
    if (own_node_id && a.runtime_node_id != own_node_id) continue;
    ++busy;
  }
  return busy;
}

}  // namespace wendro::daemon::node_update
