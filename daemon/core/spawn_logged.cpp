#include "daemon/core/spawn_logged.hpp"

#include <atomic>

#include <boost/asio/co_spawn.hpp>

#include "util/log/log.hpp"

namespace wendro::daemon {
namespace {

std::atomic<std::uint64_t> g_escaped{0};

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of an unknown type";
  }
}

}  // namespace

void note_escaped_exception(std::string_view task, std::exception_ptr error) {
  static const log::Log log("wendro_daemon::tasks");
  const auto count = g_escaped.fetch_add(1, std::memory_order_relaxed) + 1;
  log.error("task ended by an exception",
            {log::kv("task", task), log::kv("error", describe(error)), log::kv("escaped_so_far", count)});
}

std::uint64_t escaped_task_exceptions() { return g_escaped.load(std::memory_order_relaxed); }

namespace spawn_detail {
namespace {

auto completion(std::string_view name, std::move_only_function<void()> on_end) {
  return [name, on_end = std::move(on_end)](std::exception_ptr error) mutable {
    if (error) note_escaped_exception(name, std::move(error));
    if (on_end) on_end();
  };
}

}  // namespace

void spawn_task(const boost::asio::any_io_executor& executor, std::string_view name, boost::asio::awaitable<void> task,
                std::move_only_function<void()> on_end) {
  boost::asio::co_spawn(executor, std::move(task), completion(name, std::move(on_end)));
}

void spawn_task(const boost::asio::any_io_executor& executor, std::string_view name, TaskMaker make,
                std::move_only_function<void()> on_end) {
  // `make` is called only once it rests in the task's frame: the task it returns may refer to
  // the function object's captures.
  boost::asio::co_spawn(
      executor, [make = std::move(make)]() mutable -> boost::asio::awaitable<void> { co_await make(); },
      completion(name, std::move(on_end)));
}

}  // namespace spawn_detail

}  // namespace wendro::daemon
