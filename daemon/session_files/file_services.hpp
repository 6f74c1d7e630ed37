#pragma once
// What the session file requests need of the daemon: the session manager, the blocking pool the
// file work runs on, and the data directory (created when missing). Start-up fills it once.

#include <filesystem>
#include <functional>
#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "daemon/session/session_manager.hpp"
#include "util/error.hpp"

namespace wendro::daemon::session_files {

struct FileServices {
  std::shared_ptr<SessionManager> sessions;
  boost::asio::thread_pool* blocking = nullptr;
  std::function<Result<std::filesystem::path>()> data_dir;
};

}  // namespace wendro::daemon::session_files
