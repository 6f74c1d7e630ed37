#pragma once
// Watching a project's files for a client: `watch_project_files` starts a task that watches the
// project's folder on this node and sends the client a `project_files_changed` message for every
// debounced batch of changes; `unwatch_project_files` stops it. Each connection keeps one watch
// per project (watching again replaces it). A watch ends when the client stops it, when its
// folder's watcher ends, or at its first send after the client has gone.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/project/project_handlers.hpp"
#include "daemon/project/project_watcher.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/fs/file_change_batch.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::project {

// Stops one running watch from any thread: the stop reaches the watcher on the task's executor.
class WatchStop {
 public:
  void stop();
  bool stopped() const;
  // The watch task's own steps: its watcher, once started, and the executor it runs on.
  void attach(std::shared_ptr<config::ProjectWatcher> watcher, boost::asio::any_io_executor ex);

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::weak_ptr<config::ProjectWatcher> watcher_;
  boost::asio::any_io_executor ex_;
};

// The watches of every connection: (connection id, project id) to the watch's stop.
class ProjectFileWatches {
 public:
  using Key = std::pair<std::string, Uuid>;
  // Stops the watch held under the key, if any, and keeps `watch` in its place.
  void replace(const Key& key, std::shared_ptr<WatchStop> watch);
  // Stops and forgets the watch under the key.
  void remove(const Key& key);
  // Forgets the watch under the key when it is still `watch` (a watch that ended by itself).
  void forget(const Key& key, const std::shared_ptr<WatchStop>& watch);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::shared_ptr<WatchStop>> watches_;
};

// The watch task: starts the folder's watcher on the blocking pool (inline without one), then
// sends each batch to `replies` until the watcher ends, the watch is stopped or a send fails.
// A watcher that cannot start logs WARN "WatchProjectFiles: failed to start watcher" (`dir`,
// `project_id`, `error`) and the client gets nothing.
boost::asio::awaitable<void> watch_project_folder(std::string dir, Uuid project_id, std::shared_ptr<server::ReplyChannel> replies,
                                                  std::shared_ptr<WatchStop> stop, boost::asio::thread_pool* blocking);

// The relay task for a project whose changes arrive from another node through a broadcast of
// batches: each batch goes to `replies` as `project_files_changed` until the broadcast closes,
// `stop` is called or a send fails. Batches a slow reader lost are skipped, not reported.
boost::asio::awaitable<void> relay_project_file_changes(std::shared_ptr<Broadcast<FileChangeBatch>::Receiver> changes,
                                                        Uuid project_id, std::shared_ptr<server::ReplyChannel> replies,
                                                        server::WaitStop stop);

// Serves `watch_project_files` for projects whose folder is on this node, and
// `unwatch_project_files`.
void add_project_watch_handlers(server::HandlerTable& table, std::shared_ptr<const ProjectServices> services,
                                std::shared_ptr<ProjectFileWatches> watches);

}  // namespace wendro::daemon::project
