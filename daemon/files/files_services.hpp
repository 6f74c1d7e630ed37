#pragma once
// What the file requests need of the daemon: where a project's folder is, this node's label for
// replies, the data directory (archives) and the blocking pool the file work runs on. Start-up
// fills it once; tests fill it with fakes.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::files {

struct FilesServices {
  // The project's working folder on this node; none when no project has that id.
  std::function<std::optional<std::filesystem::path>(const Uuid& project_id)> project_location;
  // This node's id as text, or "standalone" outside a cluster.
  std::function<std::string()> node_label;
  // The daemon's data directory, created when missing.
  std::function<Result<std::filesystem::path>()> data_dir;
  boost::asio::thread_pool* blocking = nullptr;

  std::string label() const { return node_label ? node_label() : std::string("standalone"); }
};

}  // namespace wendro::daemon::files
