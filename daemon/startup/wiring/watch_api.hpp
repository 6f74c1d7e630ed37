#pragma once
// The watch API's services from the server state: its state with the watch key read (or made)
// in the data directory, the node's identity and store, and the project names.

#include <filesystem>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/watch_api/watch_services.hpp"

namespace wendro::daemon {

struct ServerState;

boost::asio::awaitable<std::shared_ptr<watch_api::WatchServices>> build_watch_services(
    boost::asio::thread_pool& blocking, const std::filesystem::path& data_dir, const ServerState& state);

}  // namespace wendro::daemon
