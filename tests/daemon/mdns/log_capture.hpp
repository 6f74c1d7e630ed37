#pragma once
// Records every log event (level, target, text) so that tests can compare them whole.

#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "daemon/core/logging.hpp"

namespace wendro::daemon::mdns {

struct LoggedLine {
  LogLevel level;
  std::string target;
  std::string text;
  bool operator==(const LoggedLine&) const = default;
};

class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LoggedLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                      std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<LoggedLine> lines_;
};

// Installs a recording sink for the lifetime of the object.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<RecordingSink>()) { install_log_sinks({sink_}, LogFilter::parse("debug")); }
  ~LogCapture() { install_log_sinks({}, LogFilter::parse("off")); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<LoggedLine> lines() { return sink_->lines(); }

 private:
  std::shared_ptr<RecordingSink> sink_;
};

}  // namespace wendro::daemon::mdns
