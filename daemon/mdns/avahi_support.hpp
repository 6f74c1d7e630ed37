#pragma once
// What the responder and the browser share of the loaded Avahi client: the function table,
// its error texts and the event loop's lock.

#include <cassert>

#include "daemon/mdns/avahi_library.hpp"
#include "util/error.hpp"

namespace wendro::daemon::mdns {

// The loaded library. Every way into the responder and the browser loads it first, so the
// table is there whenever a call needs it.
inline const AvahiLibrary& api() {
  auto loaded = avahi_library();
  assert(loaded);
  return **loaded;
}

inline Error avahi_error(int code) { return Error(api().strerror(code)); }

// Every call into the client from outside the event thread holds the event loop's lock.
class PollLock {
 public:
  explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) {
    if (poll_) api().threaded_poll_lock(poll_);
  }
  ~PollLock() {
    if (poll_) api().threaded_poll_unlock(poll_);
  }
  PollLock(const PollLock&) = delete;
  PollLock& operator=(const PollLock&) = delete;

 private:
  AvahiThreadedPoll* poll_;
};

}  // namespace wendro::daemon::mdns
