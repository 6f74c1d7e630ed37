#pragma once
// One lock per repository mirror: calls that change a mirror (taking a branch in, taking an
// agent's commits) for one project run one after the other, different mirrors in parallel.

#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "util/async/async_mutex.hpp"

namespace wendro::factory {

// Waits for the mirror at `path` and holds it until the guard goes.
boost::asio::awaitable<async::AsyncLockGuard> mirror_lock(std::filesystem::path path);

}  // namespace wendro::factory
