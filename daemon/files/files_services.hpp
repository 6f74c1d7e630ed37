#pragma once
// What the file requests need of the daemon: where a project's folder is, which node holds a
// project stored for another node, this node's id in a cluster and its link to the others, the
// data directory (archives) and the blocking pool the file work runs on. Start-up fills it
// once; tests fill it with fakes.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "daemon/server/dispatch/forward/forward.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::files {

struct FilesServices {
  // The project's working folder on this node; none when no project of this node has that id.
  std::function<std::optional<std::filesystem::path>(const Uuid& project_id)> project_location;
  // The node that holds a project stored for another node; none for every other project.
  std::function<std::optional<Uuid>(const Uuid& project_id)> project_elsewhere;
  // This node's id when it is part of a cluster; none on a node that runs alone.
  std::optional<Uuid> cluster_node_id;
  // The cluster's link to the other nodes; null when there is none.
  std::shared_ptr<server::PeerForwarder> peers;
  // This node's label for replies when start-up fixes it; else it follows `cluster_node_id`.
  std::function<std::string()> node_label;
  // The daemon's data directory, created when missing.
  std::function<Result<std::filesystem::path>()> data_dir;
  boost::asio::thread_pool* blocking = nullptr;
  // The folder an `fs_list` path names on this node (its start folder for none, "" or ".", a
  // leading "~" expanded); empty: "~" and "~/x" under $HOME, none meaning "~".
  std::function<std::string(const std::optional<std::string>& path)> list_folder;
};

// The node id that file and archive replies carry: this node's id in a cluster, else "standalone".
inline std::string local_node_label(const FilesServices& services) {
  if (services.node_label) return services.node_label();
  if (services.cluster_node_id) return services.cluster_node_id->to_string();
  return "standalone";
}

}  // namespace wendro::daemon::files
