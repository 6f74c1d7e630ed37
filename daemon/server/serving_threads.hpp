#pragma once
// The threads that serve client connections: one io_context per thread, each connection kept
// on one of them. A request then runs start to end on one thread, with no hand-off between
// threads and no wake-up of another, which is most of the cost of serving a small request from
// an io_context that many threads run.
//
// One loop at a time waits on the listening socket (the accept role, daemon/server/http/accept_loop.cpp),
// so that a new connection wakes one thread rather than every serving loop (each loop waiting on
// the socket would be woken, and all but one find nothing to accept), and a connection the
// accepting loop serves itself costs no wake of another thread. Connections left waiting by a
// loop held up in a long request while it holds the role are taken by the server's deadline
// sweep.

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace wendro::daemon::server {

class ServingThreads {
 public:
  explicit ServingThreads(unsigned count);
  // Stops the loops and joins the threads.
  ~ServingThreads();
  ServingThreads(const ServingThreads&) = delete;
  ServingThreads& operator=(const ServingThreads&) = delete;

  // The loop for the next connection, in turn.
  boost::asio::any_io_executor next();
  // Loop `i` (below size()).
  boost::asio::any_io_executor at(unsigned i) { return loops_[i]->io.get_executor(); }
  unsigned size() const { return static_cast<unsigned>(loops_.size()); }

  // The loop serving the fewest connections, `preferred` among equals, else the first of
  // them; counted as serving one more until `closed` with the index this gives.
  unsigned open_on_least_busy(unsigned preferred = 0);
  // The least busy loop other than `avoided` (a loop held up), the first among equals; with
  // one loop, that one. Counted as open_on_least_busy's choice is.
  unsigned open_on_least_busy_except(unsigned avoided);
  void closed(unsigned i) { loops_[i]->open.fetch_sub(1, std::memory_order_relaxed); }
  // How many connections loop `i` serves.
  std::size_t serving(unsigned i) const { return loops_[i]->open.load(std::memory_order_relaxed); }

  // The count the daemon uses: a few, never more than the machine has.
  static unsigned default_count();

 private:
  struct Loop {
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::atomic<std::size_t> open{0};
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<std::jthread> threads_;
  std::atomic<unsigned> turn_{0};
};

}  // namespace wendro::daemon::server
