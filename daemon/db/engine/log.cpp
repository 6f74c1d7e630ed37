#include "daemon/db/engine/log.hpp"

#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "daemon/core/logging.hpp"

namespace wendro::db {

namespace {

// Hands each line to the daemon's log under the logger's target, so that the store's lines go
// through the same filter, standard error and log file as every other module's.
class DaemonLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit DaemonLogSink(const char* target) : log_(target) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    log_.event(msg.level, std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  daemon::Log log_;
};

}  // namespace

std::shared_ptr<spdlog::logger> logger(const char* target) {
  if (auto l = spdlog::get(target)) return l;
  auto l = std::make_shared<spdlog::logger>(target, std::make_shared<DaemonLogSink>(target));
  // The daemon's filter decides; the logger itself passes everything on.
  l->set_level(spdlog::level::trace);
  try {
    spdlog::register_logger(l);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it first.
    if (auto existing = spdlog::get(target)) return existing;
  }
  return l;
}

}  // namespace wendro::db
