#pragma once
// A way past the writer's channel for an item handed over on the writer's own thread while
// nothing waits in the channel: the item is filed into the writer's scheduler at once, as the
// writer's filer would file it when it took it from the channel, and the writer is woken inside
// the call. A reply made in the connection's loop then costs no wake of the filer, no turn of
// the loop before its write, and no park of the filer after it.
//
// Nothing is reordered: an item takes the door only when the channel is empty, and the filer
// files what it takes from the channel without a pause, so everything handed over before it
// is filed already. Every other item (another thread's, one behind queued items, one before
// the writer started or after it stopped) goes through the channel as before.

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/server/async_queue.hpp"
#include "daemon/server/ws/outbound/scheduler.hpp"

namespace wendro::daemon::server {

// The writer's side of the door: files one item as its filer does.
class DirectFiling {
 public:
  virtual void file(WriterItem item) = 0;

 protected:
  ~DirectFiling() = default;
};

class WriterDoor {
 public:
  // The executor the writer runs on; an executor of a kind it cannot tell the thread of keeps
  // the door shut.
  explicit WriterDoor(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}

  // Files the item and returns true, or leaves it untouched and returns false (it goes through
  // the channel). Called by any thread.
  bool try_file(WriterItem& item, const AsyncQueue<WriterItem>& channel);

  // The writer opens the door once it files, and shuts it before it stops; both on its thread.
  void open(std::shared_ptr<DirectFiling> filing) { filing_ = std::move(filing); }
  void shut() { filing_.reset(); }

  // How many items took the door, for the connection loop to tell that a reply is on its way.
  std::uint64_t filed() const { return filed_; }

 private:
  boost::asio::any_io_executor ex_;
  std::shared_ptr<DirectFiling> filing_;  // set and read on the writer's thread only
  std::uint64_t filed_ = 0;               // likewise
};

}  // namespace wendro::daemon::server
