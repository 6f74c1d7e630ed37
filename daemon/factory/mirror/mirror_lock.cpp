#include "daemon/factory/mirror/mirror_lock.hpp"

#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/this_coro.hpp>

namespace wendro::factory {

namespace {

// The factory mirrors lock: guards the map, never held across a wait.
std::mutex& mirrors_lock() {
  static std::mutex m;
  return m;
}

// A mutex lives while a call holds or waits for it, so none outlives the executor it was made on.
std::map<std::filesystem::path, std::weak_ptr<async::AsyncMutex>>& mirror_mutexes() {
  static std::map<std::filesystem::path, std::weak_ptr<async::AsyncMutex>> m;
  return m;
}

}  // namespace

boost::asio::awaitable<async::AsyncLockGuard> mirror_lock(std::filesystem::path path) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<async::AsyncMutex> mutex;
  {
    std::lock_guard guard(mirrors_lock());
    auto& mutexes = mirror_mutexes();
    std::erase_if(mutexes, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = mutexes[path.lexically_normal()];
    mutex = slot.lock();
    if (!mutex) {
      mutex = std::make_shared<async::AsyncMutex>(executor);
      slot = mutex;
    }
  }
  co_return co_await async::AsyncLockGuard::acquire(mutex);
}

}  // namespace wendro::factory
