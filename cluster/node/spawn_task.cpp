/*
 * Starts tasks nobody awaits and logs the exception that ends one.
 */
#include "cluster/node/spawn_task.hpp"

#include <string>

#include "util/log/log.hpp"

namespace wendro::cluster {
namespace {

const log::Log kLog("wendro_cluster::node");

}  // namespace

void note_task_exception(std::string_view task, std::exception_ptr error) {
  std::string what = "unknown exception";
  try {
    // Rethrowing gives access to the message, so `error` must not be null; anything but a
    // std::exception keeps the default text.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  kLog.error("cluster task ended by an exception", {log::kv("task", task), log::kv("error", what)});
}

void spawn_task(boost::asio::any_io_executor executor, std::string_view name, boost::asio::awaitable<void> task) {
  // The handler keeps only a view of the name, so its characters must outlive the task, as a
  // literal's do.
  boost::asio::co_spawn(std::move(executor), std::move(task), [name](std::exception_ptr error, auto&&...) {
    if (error) note_task_exception(name, std::move(error));
  });
}

}  // namespace wendro::cluster
