/*
 * Runs the tasks that watch a project folder and push its changes to a client, and keeps the table
 * of running watches. A local watch starts a ProjectWatcher, attaches it to its WatchStop and
 * loops, handing each debounced batch to a sink until the sink fails or the stop is set; a watch
 * of another node's project reads the batches from a broadcast instead. The table is keyed by
 * connection and id, and its methods lock one mutex. WatchStop has its own mutex, because a stop
 * can come before the watcher exists.
 */
#include "daemon/project/file_watch.hpp"

#include <exception>

#include <boost/asio/post.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "protocol/server_message/files/files.hpp"
#include "util/run_blocking.hpp"

// The project file watches: their registry, and the tasks that watch a project folder and relay
// its changes to a client.
namespace wendro::daemon::project {

namespace asio = boost::asio;

namespace {

const Log& watch_log() {
  static const Log l("wendro_daemon::server");
  return l;
}

}  // namespace

// May run before, after or at the same time as attach: the mutex makes one of them second, and the
// second one posts the watcher's stop. The watcher is held weakly, so nothing is posted once its
// task has ended. The call is posted to the watcher's executor instead of being made on the
// caller's thread.
void WatchStop::stop() {
  std::lock_guard guard(mutex_);
  stopped_ = true;
  wait_.stop();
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
  // A stop that came earlier found no watcher to end, so it is made good here; without this the
  // task would wait on a watcher nobody stops.
  if (stopped_) asio::post(ex_, [watcher] { watcher->stop(); });
}

// Returns the watch that was displaced, still running: ending it is up to the caller. The watch is
// passed to try_emplace as an lvalue, so it is still whole for the exchange when the key was
// taken.
std::optional<ProjectFileWatch> ProjectFileWatches::replace(const Key& key, ProjectFileWatch watch) {
  std::lock_guard guard(mutex_);
  auto [it, fresh] = watches_.try_emplace(key, watch);
  if (fresh) return std::nullopt;
  return std::exchange(it->second, std::move(watch));
}

std::optional<ProjectFileWatch> ProjectFileWatches::take(const Key& key) {
  std::lock_guard guard(mutex_);
  auto it = watches_.find(key);
  if (it == watches_.end()) return std::nullopt;
  ProjectFileWatch out = std::move(it->second);
  watches_.erase(it);
  return out;
}

std::vector<ProjectFileWatch> ProjectFileWatches::take_connection(const std::string& connection_id) {
  std::vector<ProjectFileWatch> out;
  std::lock_guard guard(mutex_);
  // Keys sort by connection id first, so the entries of one connection lie side by side and the
  // loop can end at the first other id.
  for (auto it = watches_.lower_bound(Key{connection_id, Uuid{}}); it != watches_.end() && it->first.first == connection_id;) {
    out.push_back(std::move(it->second));
    it = watches_.erase(it);
  }
  return out;
}

void ProjectFileWatches::remove(const Key& key) {
  if (auto old = take(key)) old->stop->stop();
}

// Compares the stop object and not just the key. If watch A was replaced by B under the same key,
// a late call with A's stop returns false and leaves B registered.
bool ProjectFileWatches::forget(const Key& key, const std::shared_ptr<WatchStop>& stop) {
  std::lock_guard guard(mutex_);
  auto it = watches_.find(key);
  if (it == watches_.end() || it->second.stop != stop) return false;
  watches_.erase(it);
  return true;
}

std::size_t ProjectFileWatches::size() const {
  std::lock_guard guard(mutex_);
  return watches_.size();
}

// The services are taken by reference, so they must outlive the coroutine. A watch without a
// subscriber id is local and needs only the stop.
asio::awaitable<void> end_project_file_watch(ProjectFileWatch watch, const ProjectServices& services) {
  if (watch.stop) watch.stop->stop();
  if (!watch.subscriber_id || !services.unsubscribe_files) co_return;
  auto ending = services.unsubscribe_files(*watch.subscriber_id);
  co_await std::move(ending);
}

void end_connection_project_watches(const std::shared_ptr<ProjectFileWatches>& watches,
                                    std::shared_ptr<const ProjectServices> services, asio::any_io_executor ex,
                                    const std::string& connection_id) {
  if (!watches || !services) return;
  for (auto& watch : watches->take_connection(connection_id)) {
    if (!watch.subscriber_id) {
      watch.stop->stop();
      continue;
    }
    // Ending a subscription has to be awaited, so it gets its own task. That task refers to the
    // services by reference, and the captured pointer is a shared owner of them.
    spawn_logged(ex, "end project file watch", end_project_file_watch(std::move(watch), *services), [services] {});
  }
}

asio::awaitable<void> watch_project_folder(std::string dir, Uuid project_id, std::shared_ptr<server::ReplyChannel> replies,
                                           std::shared_ptr<WatchStop> stop, asio::thread_pool* blocking) {
  FileBatchSink sink = [replies, project_id](FileChangeBatch batch) -> asio::awaitable<bool> {
    ServerMessage changed = ServerMessage::make(server_message::ProjectFilesChanged{project_id, std::move(batch)});
    co_return co_await replies->push(std::move(changed));
  };
  co_await watch_project_folder_into(std::move(dir), project_id, std::move(sink), std::move(stop), blocking);
}

asio::awaitable<void> watch_project_folder_into(std::string dir, Uuid project_id, FileBatchSink sink,
                                                std::shared_ptr<WatchStop> stop, asio::thread_pool* blocking) {
  auto ex = co_await asio::this_coro::executor;
  // Turns an exception into an error result, so a failed start is logged below like any other. The
  // references it captures stay valid because the coroutine waits for it to finish.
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
  // Shared ownership lets WatchStop hold a weak pointer, and lets a posted stop keep the watcher
  // alive until it has run.
  std::shared_ptr<config::ProjectWatcher> watcher = std::move(*started);
  stop->attach(watcher, ex);
  for (;;) {
    auto batch = co_await watcher->collect_debounced_changes();
    // The second test drops a batch that was collected while the stop came in.
    if (!batch || stop->stopped()) co_return;
    auto sending = sink(std::move(*batch));
    const bool sent = co_await std::move(sending);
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
    // The stop was handed to the waiter, so the loop has no stop check of its own; an empty result
    // ends it, as a closed broadcast does.
    if (!got || got->kind == Kind::closed) co_return;
    if (got->kind != Kind::message || !got->message) continue;  // lost batches are not reported
    ServerMessage changed = ServerMessage::make(server_message::ProjectFilesChanged{project_id, std::move(*got->message)});
    const bool sent = co_await replies->push(std::move(changed));
    if (!sent) co_return;
  }
}

}  // namespace wendro::daemon::project
