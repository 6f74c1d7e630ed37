#include "daemon/project/project_file_watch.hpp"

#include <exception>

#include <boost/asio/post.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "protocol/client_message/files.hpp"
#include "protocol/server_message/files.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::project {

namespace asio = boost::asio;
namespace cm = client_message;

namespace {

const Log& watch_log() {
  static const Log l("wendro_daemon::server");
  return l;
}

}  // namespace

void WatchStop::stop() {
  std::lock_guard guard(mutex_);
  stopped_ = true;
  if (auto watcher = watcher_.lock()) asio::post(ex_, [watcher] { watcher->stop(); });
}

bool WatchStop::stopped() const {
  std::lock_guard guard(mutex_);
  return stopped_;
}

void WatchStop::attach(std::shared_ptr<config::ProjectWatcher> watcher, asio::any_io_executor ex) {
  std::lock_guard guard(mutex_);
  watcher_ = watcher;
  ex_ = std::move(ex);
  if (stopped_) asio::post(ex_, [watcher] { watcher->stop(); });
}

void ProjectFileWatches::replace(const Key& key, std::shared_ptr<WatchStop> watch) {
  std::shared_ptr<WatchStop> old;
  {
    std::lock_guard guard(mutex_);
    auto& slot = watches_[key];
    old = std::exchange(slot, std::move(watch));
  }
  if (old) old->stop();
}

void ProjectFileWatches::remove(const Key& key) {
  std::shared_ptr<WatchStop> old;
  {
    std::lock_guard guard(mutex_);
    if (auto it = watches_.find(key); it != watches_.end()) {
      old = std::move(it->second);
      watches_.erase(it);
    }
  }
  if (old) old->stop();
}

void ProjectFileWatches::forget(const Key& key, const std::shared_ptr<WatchStop>& watch) {
  std::lock_guard guard(mutex_);
  if (auto it = watches_.find(key); it != watches_.end() && it->second == watch) watches_.erase(it);
}

std::size_t ProjectFileWatches::size() const {
  std::lock_guard guard(mutex_);
  return watches_.size();
}

asio::awaitable<void> watch_project_folder(std::string dir, Uuid project_id, std::shared_ptr<server::ReplyChannel> replies,
                                           std::shared_ptr<WatchStop> stop, asio::thread_pool* blocking) {
  auto ex = co_await asio::this_coro::executor;
  auto start = [&]() -> Result<std::unique_ptr<config::ProjectWatcher>> {
    try {
      return config::ProjectWatcher::start(ex, dir);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  };
  Result<std::unique_ptr<config::ProjectWatcher>> started = fail("not started");
  if (blocking) started = co_await run_blocking(*blocking, start);
  else started = start();
  if (!started) {
    watch_log().warn("WatchProjectFiles: failed to start watcher",
                     {kv("dir", dir), kv("project_id", project_id.to_string()), kv("error", started.error().to_string())});
    co_return;
  }
  std::shared_ptr<config::ProjectWatcher> watcher = std::move(*started);
  stop->attach(watcher, ex);
  for (;;) {
    auto batch = co_await watcher->collect_debounced_changes();
    if (!batch || stop->stopped()) co_return;
    ServerMessage changed = ServerMessage::make(server_message::ProjectFilesChanged{project_id, std::move(*batch)});
    const bool sent = co_await replies->push(std::move(changed));
    if (!sent) co_return;
  }
}

asio::awaitable<void> relay_project_file_changes(std::shared_ptr<Broadcast<FileChangeBatch>::Receiver> changes,
                                                 Uuid project_id, std::shared_ptr<server::ReplyChannel> replies,
                                                 server::WaitStop stop) {
  using Kind = Broadcast<FileChangeBatch>::Received::Kind;
  server::BroadcastWaiter<FileChangeBatch> waiter(std::move(changes), std::move(stop));
  for (;;) {
    auto got = co_await waiter.next();
    if (!got || got->kind == Kind::closed) co_return;
    if (got->kind != Kind::message || !got->message) continue;  // lost batches are not reported
    ServerMessage changed = ServerMessage::make(server_message::ProjectFilesChanged{project_id, std::move(*got->message)});
    const bool sent = co_await replies->push(std::move(changed));
    if (!sent) co_return;
  }
}

void add_project_watch_handlers(server::HandlerTable& table, std::shared_ptr<const ProjectServices> services,
                                std::shared_ptr<ProjectFileWatches> watches) {
  table.on<cm::WatchProjectFiles>([services, watches](server::RequestContext ctx,
                                                      const cm::WatchProjectFiles& request) -> asio::awaitable<void> {
    auto found = find_project(*services, request.project_id);
    const bool elsewhere = found && found->node_id && !found->node_id->empty() &&
                           (!services->node_id || *found->node_id != services->node_id->to_string());
    if (!found || elsewhere || found->working_dir.empty() || !ctx.replies) {
      watch_log().debug("WatchProjectFiles: no folder of this node to watch", {kv("project_id", request.project_id.to_string())});
      co_return;
    }
    const ProjectFileWatches::Key key{ctx.connection_id, request.project_id};
    auto stop = std::make_shared<WatchStop>();
    watches->replace(key, stop);
    auto ex = co_await asio::this_coro::executor;
    spawn_logged(ex, "project file watch",
                 watch_project_folder(found->working_dir, request.project_id, ctx.replies, stop, services->blocking),
                 [watches, key, stop] { watches->forget(key, stop); });
  });
  table.on<cm::UnwatchProjectFiles>([watches](server::RequestContext ctx, const cm::UnwatchProjectFiles& request) {
    watches->remove({ctx.connection_id, request.project_id});
  });
}

}  // namespace wendro::daemon::project
