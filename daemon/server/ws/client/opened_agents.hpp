#pragma once
// The agents a client connection has open: the loop adds one for `open_agent` and
// `preload_agent` and removes it for `close_agent`; a connection that missed agent events
// resends these agents' full state. The loop and the event task read it from their own threads.

#include <algorithm>
#include <mutex>
#include <vector>

#include "util/uuid.hpp"

namespace wendro::daemon::server {

class OpenedAgents {
 public:
  void open(const Uuid& id) {
    std::lock_guard lock(mutex_);
    if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) ids_.push_back(id);
  }
  void close(const Uuid& id) {
    std::lock_guard lock(mutex_);
    std::erase(ids_, id);
  }
  // In the order they were opened.
  std::vector<Uuid> snapshot() const {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Uuid> ids_;
};

}  // namespace wendro::daemon::server
