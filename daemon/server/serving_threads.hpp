#pragma once
// The threads that serve client connections: one io_context per thread, each connection kept
// on one of them (spread in turn). A request then runs start to end on one thread, with no
// hand-off between threads and no wake-up of another, which is most of the cost of serving a
// small request from an io_context that many threads run.

#include <atomic>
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

  // The loop for the next connection.
  boost::asio::any_io_executor next();
  // Loop `i` (below size()), for work that each loop runs once, such as its accept loop.
  boost::asio::any_io_executor at(unsigned i) { return loops_[i]->io.get_executor(); }
  unsigned size() const { return static_cast<unsigned>(loops_.size()); }

  // The count the daemon uses: a few, never more than the machine has.
  static unsigned default_count();

 private:
  struct Loop {
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<std::jthread> threads_;
  std::atomic<unsigned> turn_{0};
};

}  // namespace wendro::daemon::server
