#include "daemon/core/spawn_logged.hpp"

#include <atomic>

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

}  // namespace wendro::daemon
