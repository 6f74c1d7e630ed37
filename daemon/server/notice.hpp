#pragma once
// A one-shot notice: fires once, wakes every subscriber, stays fired. Subscribers run their
// callback from the firing thread and post onto their own executor when they need to.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace wendro::daemon::server {

class Notice {
 public:
  using Token = std::uint64_t;

  // Runs fn at once when already fired; otherwise on fire(). The token removes it.
  Token subscribe(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      if (!fired_) {
        callbacks_.emplace(++next_, std::move(fn));
        return next_;
      }
    }
    fn();
    return 0;
  }
  void unsubscribe(Token token) {
    std::lock_guard lock(mu_);
    callbacks_.erase(token);
  }
  void fire() {
    std::map<Token, std::function<void()>> callbacks;
    {
      std::lock_guard lock(mu_);
      if (fired_) return;
      fired_ = true;
      callbacks.swap(callbacks_);
    }
    for (auto& [token, fn] : callbacks) fn();
  }
  bool fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  mutable std::mutex mu_;
  bool fired_ = false;
  Token next_ = 0;
  std::map<Token, std::function<void()>> callbacks_;
};

}  // namespace wendro::daemon::server
