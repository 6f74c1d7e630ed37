/*
 * Sends project file changes to connected clients, keeping at most one registered watch per
 * connection and project. A watch request either runs a folder watcher on this node or subscribes
 * to the node that owns the project; both paths push ProjectFilesChanged messages to the client's
 * reply channel. The registry keeps each watch's stop and, for a remote project, its subscriber
 * id. Whoever takes an entry out of the registry must also end that watch. A task that ends by
 * itself goes through forget, which leaves a newer watch under the same key alone.
 */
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

// May run before the watch task has a watcher. The flag then carries the request, and attach acts
// on it later.
void WatchStop::stop() {
  std::lock_guard guard(mutex_);
  stopped_ = true;
  wait_.stop();
  // ex_ is set together with watcher_, so a successful lock means there is an executor to post to.
  // The posted lambda holds a strong reference, which keeps the watcher alive until its stop has
  // run there.
  if (auto watcher = watcher_.lock()) asio::post(ex_, [watcher] { watcher->stop(); });
}

bool WatchStop::stopped() const {
  std::lock_guard guard(mutex_);
  return stopped_;
}

// Closes the race with a stop that arrives while the watcher is still starting. Both methods hold
// the mutex, so either stop sees the watcher or this call sees the flag.
void WatchStop::attach(std::shared_ptr<config::ProjectWatcher> watcher, asio::any_io_executor ex) {
  std::lock_guard guard(mutex_);
  // Held weakly, because the watch task owns the watcher; once that task returns, a late stop
  // finds nothing to do.
  watcher_ = watcher;
  ex_ = std::move(ex);
  if (stopped_) asio::post(ex_, [watcher] { watcher->stop(); });
}

// Returns the displaced watch still running, so the caller has to end it.
std::optional<ProjectFileWatch> ProjectFileWatches::replace(const Key& key, ProjectFileWatch watch) {
  std::lock_guard guard(mutex_);
  // Passing an lvalue copies the watch into the map, which leaves it intact for the exchange below
  // when the key is already present.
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

// Empties the registry of one connection's watches and hands them over still running.
std::vector<ProjectFileWatch> ProjectFileWatches::take_connection(const std::string& connection_id) {
  std::vector<ProjectFileWatch> out;
  std::lock_guard guard(mutex_);
  // Keys sort by connection id first, so one connection's entries are adjacent. With keys (a,1),
  // (b,1), (b,2), (c,1), taking b starts at (b,1) and ends at (c,1). This relies on the default
  // Uuid sorting before real project ids.
  for (auto it = watches_.lower_bound(Key{connection_id, Uuid{}}); it != watches_.end() && it->first.first == connection_id;) {
    out.push_back(std::move(it->second));
    it = watches_.erase(it);
  }
  return out;
}

void ProjectFileWatches::remove(const Key& key) {
  if (auto old = take(key)) old->stop->stop();
}

// The stop pointer serves as the watch's identity, since a newer watch may already sit under the
// same key. True means this call removed the entry, so the caller is now the one to end the watch.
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

// Holds services by reference across a suspension, so the caller must keep that object alive until
// this finishes. A watch without a subscriber id needs only the stop.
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
    // The empty callback exists for its capture: it holds the services that the coroutine refers
    // to.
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
  // Turns an exception into a failed Result, so that starting inline and starting on the pool
  // share one error path.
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
  // This frame holds the lasting owner of the watcher, so returning from the loop below also
  // releases it.
  std::shared_ptr<config::ProjectWatcher> watcher = std::move(*started);
  stop->attach(watcher, ex);
  for (;;) {
    auto batch = co_await watcher->collect_debounced_changes();
    // The second test drops a batch that was collected just as the watch was stopped.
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
    const Uuid project_id = request.project_id;
    auto found = find_project(*services, project_id);
    // A project with no node id, or an empty one, counts as local. One that names a node counts as
    // elsewhere when this node does not know its own id.
    const bool elsewhere = found && found->node_id && !found->node_id->empty() &&
                           (!services->node_id || *found->node_id != services->node_id->to_string());
    std::optional<Uuid> owner;
    if (elsewhere)
      if (auto parsed = Uuid::parse(*found->node_id)) owner = *parsed;
    const bool here = found && !elsewhere && !found->working_dir.empty();
    // A local project needs a working folder. A remote one needs a node id that parsed and a
    // subscribe service. Otherwise the client gets no reply, only the log line is written.
    if (!ctx.replies || !(here || (owner && services->subscribe_files))) {
      watch_log().debug("WatchProjectFiles: no folder of this node to watch", {kv("project_id", project_id.to_string())});
      co_return;
    }
    const ProjectFileWatches::Key key{ctx.connection_id, project_id};
    // A second watch of the project ends the first before it starts.
    if (auto old = watches->take(key)) {
      auto ending = end_project_file_watch(std::move(*old), *services);
      co_await std::move(ending);
    }
    auto ex = co_await asio::this_coro::executor;
    auto stop = std::make_shared<WatchStop>();
    if (here) {
      // The wait above lets another request for the same key register first, so a watch can still
      // be displaced here. Registering before the spawn means the task's closing forget finds its
      // entry even if the task ends at once.
      if (auto raced = watches->replace(key, ProjectFileWatch{stop, std::nullopt}))
        spawn_logged(ex, "end project file watch", end_project_file_watch(std::move(*raced), *services), [services] {});
      spawn_logged(ex, "project file watch", watch_project_folder(found->working_dir, project_id, ctx.replies, stop, services->blocking),
                   [watches, key, stop] { watches->forget(key, stop); });
      co_return;
    }
    // Served by another node: its changes arrive through the cluster under a new subscriber id.
    auto changes = std::make_shared<Broadcast<FileChangeBatch>>("project_files_changed", 64);
    // Created before the subscription starts, so batches that arrive during the wait below are
    // there for the relay to read.
    auto receiver = std::make_shared<Broadcast<FileChangeBatch>::Receiver>(changes->subscribe());
    const Uuid subscriber = Uuid::v4();
    // Both callbacks share ownership of the broadcast, so it lives as long as the subscription
    // keeps them. Closing it ends the relay.
    std::function<void(FileChangeBatch)> deliver = [changes](FileChangeBatch batch) { changes->send(std::move(batch)); };
    std::function<void()> close = [changes] { changes->close(); };
    auto subscribing = services->subscribe_files(subscriber, project_id, *owner, std::move(deliver), std::move(close));
    auto subscribed = co_await std::move(subscribing);
    // Nothing has been registered yet, so a failure leaves no entry to remove.
    if (!subscribed) {
      watch_log().warn("WatchProjectFiles: could not reach the project's node",
                       {kv("project_id", project_id.to_string()), kv("node_id", owner->to_string()),
                        kv("error", subscribed.error().to_string())});
      co_return;
    }
    const ProjectFileWatch watch{stop, subscriber};
    if (auto raced = watches->replace(key, watch))
      spawn_logged(ex, "end project file watch", end_project_file_watch(std::move(*raced), *services), [services] {});
    // A relay that ends by itself (its client gone, the node stopped) ends the subscription too.
    spawn_logged(ex, "project file relay", relay_project_file_changes(receiver, project_id, ctx.replies, stop->wait()),
                 [watches, key, watch, services, ex] {
                   // True means nobody else took the entry, so the relay must unsubscribe. False
                   // means an unwatch, a replacement or a disconnect took it and ends it there.
                   if (watches->forget(key, watch.stop))
                     spawn_logged(ex, "end project file watch", end_project_file_watch(watch, *services), [services] {});
                 });
  });
  table.on<cm::UnwatchProjectFiles>([services, watches](server::RequestContext ctx,
                                                        const cm::UnwatchProjectFiles& request) -> asio::awaitable<void> {
    // Taking the entry first makes the relay's own forget fail, so the subscription is ended once.
    auto watch = watches->take({ctx.connection_id, request.project_id});
    if (!watch) co_return;
    auto ending = end_project_file_watch(std::move(*watch), *services);
    co_await std::move(ending);
  });
}

}  // namespace wendro::daemon::project
