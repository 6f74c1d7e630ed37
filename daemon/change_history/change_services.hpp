#pragma once
// What the change-history requests need of the daemon: the store, the configuration file and
// its live copy, the data folder (which holds history.key), the node's project table and the
// restart that applies a restored configuration. Start-up fills it once; an empty field means
// the node has no such thing.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/config/fwd.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/projects/projects.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::change_history {

struct ChangeHistoryServices {
  db::DatabaseHandle db;
  std::shared_ptr<config::SharedConfig> config;
  std::filesystem::path config_path;  // as configured; empty: no configuration file
  std::filesystem::path data_dir;     // empty: no data folder
  // This node's id when it is part of a cluster; none on a node that runs alone.
  std::optional<Uuid> cluster_node_id;
  // The cluster's link to other nodes (null: none), the peers linked now and every peer known.
  std::shared_ptr<server::PeerForwarder> peers;
  std::function<std::vector<Uuid>()> linked_peers;
  std::function<std::vector<Uuid>()> known_peers;
  // Puts a restored project into the node's own project table (under the table's lock).
  std::function<void(const db::ProjectRow&)> put_project;
  // Tells the node's SSH users that the stored connections changed.
  std::function<void()> ssh_changed;
  // Ends this daemon so that it starts again on the restored configuration; does not return to
  // a caller that waits for it.
  std::function<void()> restart_daemon;
  // Where the delayed restart waits; empty: the request's own executor.
  boost::asio::any_io_executor restart_executor;
  boost::asio::thread_pool* blocking = nullptr;
};

}  // namespace wendro::daemon::change_history
