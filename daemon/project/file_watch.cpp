/*
 * Registers the handlers that start and stop a client's file watch. A watch request finds the
 * project, decides whether this node or another serves it, ends an earlier watch under the same
 * key, and starts either a folder watcher or a cluster relay. The shared table of watches, keyed
 * by connection and project, decides who ends a watch: whoever takes an entry out must end it.
 * Handlers return once the task is spawned, and the task's completion callback tidies the table.
 */
#include "daemon/project/file_watch.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/files/files.hpp"

namespace wendro::daemon::project {

namespace asio = boost::asio;
namespace cm = client_message;

namespace {

const Log& watch_log() {
  static const Log l("wendro_daemon::server");
  return l;
}

}  // namespace

void add_project_watch_handlers(server::HandlerTable& table, std::shared_ptr<const ProjectServices> services,
                                std::shared_ptr<ProjectFileWatches> watches) {
  table.on<cm::WatchProjectFiles>([services, watches](server::RequestContext ctx,
                                                      const cm::WatchProjectFiles& request) -> asio::awaitable<void> {
    const Uuid project_id = request.project_id;
    auto found = find_project(*services, project_id);
    // A project without a node id counts as local. One with an id is elsewhere when this daemon
    // has no id of its own or a different one.
    const bool elsewhere = found && found->node_id && !found->node_id->empty() &&
                           (!services->node_id || *found->node_id != services->node_id->to_string());
    std::optional<Uuid> owner;
    if (elsewhere)
      if (auto parsed = Uuid::parse(*found->node_id)) owner = *parsed;
    const bool here = found && !elsewhere && !found->working_dir.empty();
    // Going on needs a reply channel and either a local folder or a readable owner id together
    // with a cluster subscription hook. Otherwise the client gets no answer.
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
      // Ending the old watch can suspend, so another request may have filled the key meanwhile;
      // that watch is displaced and ended here. The empty callback holds `services`, which the
      // ending coroutine takes by reference.
      if (auto raced = watches->replace(key, ProjectFileWatch{stop, std::nullopt}))
        spawn_logged(ex, "end project file watch", end_project_file_watch(std::move(*raced), *services), [services] {});
      // Passing `stop` to forget makes a task that finishes late leave a newer watch under the
      // same key alone.
      spawn_logged(ex, "project file watch", watch_project_folder(found->working_dir, project_id, ctx.replies, stop, services->blocking),
                   [watches, key, stop] { watches->forget(key, stop); });
      co_return;
    }
    // Served by another node: its changes arrive through the cluster under a new subscriber id.
    auto changes = std::make_shared<Broadcast<FileChangeBatch>>("project_files_changed", 64);
    // The receiver is made before the cluster subscription, so a batch delivered while that call
    // is still under way has a reader.
    auto receiver = std::make_shared<Broadcast<FileChangeBatch>::Receiver>(changes->subscribe());
    const Uuid subscriber = Uuid::v4();
    std::function<void(FileChangeBatch)> deliver = [changes](FileChangeBatch batch) { changes->send(std::move(batch)); };
    std::function<void()> close = [changes] { changes->close(); };
    auto subscribing = services->subscribe_files(subscriber, project_id, *owner, std::move(deliver), std::move(close));
    auto subscribed = co_await std::move(subscribing);
    // Nothing is in the table yet, so a failed subscription leaves no entry to undo.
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
                   // forget is true only while this watch is still in the table. If an unwatch or
                   // a newer watch took it out, that side ends the subscription, and it is not
                   // ended twice.
                   if (watches->forget(key, watch.stop))
                     spawn_logged(ex, "end project file watch", end_project_file_watch(watch, *services), [services] {});
                 });
  });
  table.on<cm::UnwatchProjectFiles>([services, watches](server::RequestContext ctx,
                                                        const cm::UnwatchProjectFiles& request) -> asio::awaitable<void> {
    // The key includes the connection, so a client can stop only its own watch. A second unwatch
    // finds nothing and returns.
    auto watch = watches->take({ctx.connection_id, request.project_id});
    if (!watch) co_return;
    auto ending = end_project_file_watch(std::move(*watch), *services);
    co_await std::move(ending);
  });
}

}  // namespace wendro::daemon::project
