#pragma once
// The control-plane and input runtimes: an event loop each, with its own named worker threads,
// owned by the run function and stopped after serving has ended.

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "util/error.hpp"

namespace wendro::daemon {

class Runtime {
 public:
  // `workers` threads named `name` (at most 15 characters, the kernel's limit).
  static Result<std::unique_ptr<Runtime>> create(std::string name, unsigned workers);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the loop and joins the threads; the tasks still on it stay until the runtime goes.
  void stop();
  // Stops, then drops the tasks still on it.
  ~Runtime();

  boost::asio::any_io_executor handle() { return io_.get_executor(); }
  const std::string& name() const { return name_; }

 private:
  explicit Runtime(std::string name) : name_(std::move(name)) {}
  std::string name_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

struct Runtimes {
  std::unique_ptr<Runtime> control;  // "wendro-ctrl", 2 workers: the cluster node's tasks
  std::unique_ptr<Runtime> input;    // "wendro-io", 4 workers: the server state's input work
};

Result<Runtimes> create_runtimes();

}  // namespace wendro::daemon
