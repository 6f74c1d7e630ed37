#pragma once
// Serving one worker request with the file handlers the daemon itself uses, so every access
// happens with the rights of the account the worker runs as. Only the member file kinds are
// served; a project request reaches only the project its request carried.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/fs_worker/worker_protocol.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::daemon::fs_worker {

// Trimmed; none, "", "." and "~" name the worker account's home; "~/x" lies below it.
std::string expand_worker_path(const std::optional<std::string>& path, const std::filesystem::path& home);

class WorkerServer {
 public:
  WorkerServer(std::filesystem::path home, boost::asio::thread_pool& blocking);

  // The reply messages' JSON texts, in the order the request produced them.
  boost::asio::awaitable<std::vector<std::string>> serve_in_worker(WorkerRequest request);

 private:
  struct Projects {
    std::mutex mutex;
    // The projects of the requests in flight, each counted once per request carrying it.
    std::map<Uuid, std::pair<std::filesystem::path, int>> in_flight;
    std::string node_label = "standalone";
  };
  std::filesystem::path home_;
  std::shared_ptr<Projects> projects_ = std::make_shared<Projects>();
  server::HandlerTable table_;
  // The same handlers with no project at all: a project request that names another project
  // than the one it carried is served here, and answers its kind's "not found".
  server::HandlerTable no_project_table_;
};

}  // namespace wendro::daemon::fs_worker
