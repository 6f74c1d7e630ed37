#pragma once
// Watching a project's files for a client: `watch_project_files` starts a task that watches the
// project's folder on this node and sends the client a `project_files_changed` message for every
// debounced batch of changes; `unwatch_project_files` stops it. A project another node serves is
// watched there: the watch subscribes through the cluster under a subscriber id and relays what
// that node reports. Each connection keeps one watch per project (watching again ends the older
// one first). A watch ends when the client stops it, when its connection ends, when its
// folder's watcher ends, or at its first send after the client has gone.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/project/handlers.hpp"
#include "daemon/project/watcher.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/fs/file_change_batch.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::project {

// Stops one running watch from any thread: the stop reaches the watcher on the task's executor,
// and wakes a relay task waiting on `wait()`.
class WatchStop {
 public:
  void stop();
  bool stopped() const;
  // The watch task's own steps: its watcher, once started, and the executor it runs on.
  void attach(std::shared_ptr<config::ProjectWatcher> watcher, boost::asio::any_io_executor ex);
  const server::WaitStop& wait() const { return wait_; }

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::weak_ptr<config::ProjectWatcher> watcher_;
  boost::asio::any_io_executor ex_;
  server::WaitStop wait_;
};

// One client's watch: the stop of its task and, for a watch served by another node, the
// subscriber id it is registered under in the cluster.
struct ProjectFileWatch {
  std::shared_ptr<WatchStop> stop;
  std::optional<Uuid> subscriber_id;
};

// The watches of every connection: (connection id, project id) to the watch.
class ProjectFileWatches {
 public:
  using Key = std::pair<std::string, Uuid>;
  // Keeps `watch` under the key; the watch held there before, for the caller to end.
  std::optional<ProjectFileWatch> replace(const Key& key, ProjectFileWatch watch);
  // Takes the watch under the key out of the table, for the caller to end.
  std::optional<ProjectFileWatch> take(const Key& key);
  // Takes every watch of one connection.
  std::vector<ProjectFileWatch> take_connection(const std::string& connection_id);
  // Stops and forgets the watch under the key (its task only).
  void remove(const Key& key);
  // Forgets the watch under the key when it is still the one `stop` belongs to (a watch that
  // ended by itself); whether it was.
  bool forget(const Key& key, const std::shared_ptr<WatchStop>& stop);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<Key, ProjectFileWatch> watches_;
};

// Ends one watch taken out of the table: stops its task and, for a watch through the cluster,
// ends its subscription on every node (`services.unsubscribe_files`). Never fails: the watch is
// over in any case.
boost::asio::awaitable<void> end_project_file_watch(ProjectFileWatch watch, const ProjectServices& services);

// Ends every watch a connection that closed still holds, in tasks on `ex`.
void end_connection_project_watches(const std::shared_ptr<ProjectFileWatches>& watches,
                                    std::shared_ptr<const ProjectServices> services, boost::asio::any_io_executor ex,
                                    const std::string& connection_id);

// Each batch of changes of a watched folder; false ends the watch (its reader has gone).
using FileBatchSink = std::function<boost::asio::awaitable<bool>(FileChangeBatch)>;

// The watch task: starts the folder's watcher on the blocking pool (inline without one), then
// sends each batch to `replies` until the watcher ends, the watch is stopped or a send fails.
// A watcher that cannot start logs WARN "WatchProjectFiles: failed to start watcher" (`dir`,
// `project_id`, `error`) and the client gets nothing.
boost::asio::awaitable<void> watch_project_folder(std::string dir, Uuid project_id, std::shared_ptr<server::ReplyChannel> replies,
                                                  std::shared_ptr<WatchStop> stop, boost::asio::thread_pool* blocking);
// The same with every batch handed to `sink` (a peer's subscription served by this node).
boost::asio::awaitable<void> watch_project_folder_into(std::string dir, Uuid project_id, FileBatchSink sink,
                                                       std::shared_ptr<WatchStop> stop, boost::asio::thread_pool* blocking);

// The relay task for a project whose changes arrive from another node through a broadcast of
// batches: each batch goes to `replies` as `project_files_changed` until the broadcast closes,
// `stop` is called or a send fails. Batches a slow reader lost are skipped, not reported.
boost::asio::awaitable<void> relay_project_file_changes(std::shared_ptr<Broadcast<FileChangeBatch>::Receiver> changes,
                                                        Uuid project_id, std::shared_ptr<server::ReplyChannel> replies,
                                                        server::WaitStop stop);

// Serves `watch_project_files` for projects whose folder is on this node (and, through the
// cluster, for projects of other nodes), and `unwatch_project_files`.
void add_project_watch_handlers(server::HandlerTable& table, std::shared_ptr<const ProjectServices> services,
                                std::shared_ptr<ProjectFileWatches> watches);

}  // namespace wendro::daemon::project
