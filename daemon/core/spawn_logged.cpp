#include "daemon/core/spawn_logged.hpp"

#include <atomic>

#include <fmt/format.h>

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
  g_escaped.fetch_add(1, std::memory_order_relaxed);
  log.error("task ended by an exception", {log::kv("task", task), log::kv("error", describe(error))});
}

std::uint64_t escaped_task_exceptions() { return g_escaped.load(std::memory_order_relaxed); }

void write_task_metrics(std::string& out) {
  out += "# HELP wendro_task_exceptions_total Tasks of the daemon that ended by an exception.\n";
  out += "# TYPE wendro_task_exceptions_total counter\n";
  out += fmt::format("wendro_task_exceptions_total {}\n", escaped_task_exceptions());
}

}  // namespace wendro::daemon
