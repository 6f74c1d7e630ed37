#pragma once
// A link's stop signal: fired once, from any thread, when the link's share stops here or the
// daemon stops. What waits on it registers a hook; a hook added after the fire runs at once.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace wendro::factory_share {

class ShareStop {
 public:
  void fire() {
    std::map<std::uint64_t, std::function<void()>> hooks;
    {
      std::lock_guard lock(mutex_);
      if (fired_) return;
      fired_ = true;
      hooks.swap(hooks_);
    }
    for (auto& [id, hook] : hooks) hook();
  }

  bool fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }

  // Runs `hook` once when the stop fires (at once when it has); the id takes it back.
  std::uint64_t on_fire(std::function<void()> hook) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = ++next_;
      if (!fired_) {
        hooks_.emplace(id, std::move(hook));
        return id;
      }
    }
    hook();
    return id;
  }

  void forget(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    hooks_.erase(id);
  }

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::function<void()>> hooks_;
};

}  // namespace wendro::factory_share
