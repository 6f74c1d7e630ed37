/*
 * Updates this node, or asks another node to update, and reports the outcome to whoever asked.
 * remote_self_update is the shared core: it claims the single run, stages the release on the
 * blocking pool, then restarts or leaves the restart for later. A direct request, a relay naming a
 * target node and a call from a peer all lead to it. The first two answer with an ack, the third
 * returns the result to its caller. A request that meets a running update sends no ack of its own.
 */
#include "daemon/node_update/self_update.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/node_update/self_update_staging.hpp"

#include <fmt/format.h>

#include "daemon/config/defaults.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::node_update {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_daemon::node_update::self_update");

using Ack = server_message::DaemonUpdateAck;

// `node_id` tells clients which node the outcome is about; a direct request leaves it empty, a
// relay puts its target there.
void ack(const NodeUpdateServices& s, std::optional<std::string> node_id, bool ok, std::string message) {
  s.state->acks.send(Ack{std::move(node_id), ok, std::move(message)});
}

}  // namespace

// The request's own URL wins, then the configured section, then the defaults. An empty URL counts
// as not given, while an empty token is kept as sent.
Result<std::pair<std::string, std::optional<std::string>>> resolve_update_source(const NodeUpdateServices& s,
                                                                                 std::optional<std::string> manifest_url,
                                                                                 std::optional<std::string> token) {
  config::UpdateSection section = config::default_update_section();
  if (s.config) {
    // The lock lasts only for copying the section, so nothing after this block holds up a
    // configuration writer.
    std::lock_guard lock(s.config->writer_mutex());
    if (auto snap = s.config->snapshot(); snap && snap->update) section = *snap->update;
  }
  std::optional<std::string> url = manifest_url && !manifest_url->empty() ? manifest_url : section.manifest_url;
  if (!url || url->empty()) return fail("no manifest URL supplied and none configured in [update]");
  return std::pair{*url, token ? token : section.token};
}

// Refusals and staging failures come back in `out.result`; `already_running` is set instead when
// another run holds the state, and callers must test it first because `result` then carries no
// outcome.
asio::awaitable<UpdateOutcome> remote_self_update(std::shared_ptr<const NodeUpdateServices> s, std::string manifest_url,
                                                  std::optional<std::string> token, bool refresh, bool defer_restart) {
  UpdateOutcome out;
  if (s->app_managed) {
    out.result = fail("this node is run by the Wendro app on this computer and updates together with the app");
    co_return out;
  }
  if (!s->state->try_begin()) {
    out.already_running = UpdateAlreadyRunning{};
    co_return out;
  }
  // The lambda's references point at parameters held in the coroutine frame, which outlives the
  // wait for the pool.
  auto staged = co_await run_blocking(*s->blocking, [&] { return stage_release(*s, manifest_url, token, refresh); });
  if (!staged) {
    // Gives the claim from try_begin back, so that a later request can start after a failed
    // staging.
    s->state->end();
    kLog.warn("remote self-update failed; the running daemon stays", {log::kv("error", staged.error().to_string())});
    out.result = std::unexpected(std::move(staged.error()));
    co_return out;
  }
  kLog.info("remote self-update: staged",
            {log::kv("staged", staged->update.staged_path), log::kv("version", staged->version), log::kv("deferred", defer_restart)});
  // A deferred update is only recorded, so that several nodes can restart together; otherwise the
  // restart runs as its own task and this coroutine can still return its message.
  if (defer_restart) {
    record_staged_update(s, staged->update);
    out.result = fmt::format("Daemon and CLI v{} staged from {}{} - restarts together with the other nodes.", staged->version,
                             manifest_url, staged->warnings);
  } else {
    spawn_logged(s->tasks, "restart into staged update", restart_into_staged_update(s, staged->update));
    out.result = fmt::format("Daemon and CLI v{} staged from {}{} - restarting shortly.", staged->version, manifest_url,
                             staged->warnings);
  }
  co_return out;
}

asio::awaitable<void> run_remote_self_update(std::shared_ptr<const NodeUpdateServices> s, std::string manifest_url,
                                             std::optional<std::string> token, bool refresh) {
  auto out = co_await remote_self_update(s, manifest_url, token, refresh, false);
  if (out.already_running) {
    kLog.info("remote self-update: already running, the running one will ack");
    co_return;
  }
  if (out.result) ack(*s, std::nullopt, true, *out.result);
  else ack(*s, std::nullopt, false, out.result.error().to_string());
}

void start_daemon_self_update(std::shared_ptr<const NodeUpdateServices> s, std::string manifest_url,
                              std::optional<std::string> token, bool refresh) {
  spawn_logged(s->tasks, "remote self-update",
               [s, manifest_url = std::move(manifest_url), token = std::move(token), refresh]() {
                 // The arguments are copied into the new coroutine's own frame, so it does not
                 // depend on this closure staying alive.
                 return run_remote_self_update(s, manifest_url, token, refresh);
               });
}

// Returns at once; the answer is an ack under the target's id, also when no source can be
// resolved.
void relay_self_update_task(std::shared_ptr<const NodeUpdateServices> s, std::string target, std::optional<std::string> url,
                            std::optional<std::string> token, bool refresh) {
  kLog.info("relay_daemon_self_update_from_url: received request",
            {log::kv("target", target), log::kv("url", url.value_or("")), log::kv("refresh_artifacts", refresh)});
  spawn_logged(s->tasks, "relay self-update", [s, target, url, token, refresh]() -> asio::awaitable<void> {
    auto source = resolve_update_source(*s, url, token);
    if (!source) {
      ack(*s, target, false, source.error().to_string());
      co_return;
    }
    // Without peers there is no other node to reach, so the update runs here whatever the target
    // says.
    const bool self = !s->peers || s->peers->own_node_id() == target;
    if (self) {
      auto out = co_await remote_self_update(s, source->first, source->second, refresh, false);
      if (out.already_running) co_return;
      ack(*s, target, static_cast<bool>(out.result), out.result ? *out.result : out.result.error().to_string());
      co_return;
    }
    auto answered = co_await s->peers->self_update_on(target, source->first, source->second, refresh, false);
    if (!answered) co_return;  // the relay already waiting for that node answers
    // Two layers are unpacked: the optional says whether that node answered for this request, the
    // Result inside whether its update succeeded.
    ack(*s, target, static_cast<bool>(*answered), *answered ? **answered : answered->error().to_string());
  });
}

asio::awaitable<std::optional<Result<std::string>>> serve_peer_self_update(std::shared_ptr<const NodeUpdateServices> s,
                                                                          std::string manifest_url,
                                                                          std::optional<std::string> token, bool refresh,
                                                                          bool defer_restart) {
  auto out = co_await remote_self_update(s, std::move(manifest_url), std::move(token), refresh, defer_restart);
  // None tells the calling peer that another run is in progress, which is different from a failed
  // update.
  if (out.already_running) co_return std::nullopt;
  co_return std::move(out.result);
}

}  // namespace wendro::daemon::node_update
