#pragma once
// The daemon's process-wide log: spdlog loggers named by target (a module path such as
// "wendro_daemon::instance_lock"), one filter of target=level directives, standard error and
// wendrod.log in the data directory written by one writer thread.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "util/error.hpp"
#include "daemon/core/process_modes.hpp"

namespace wendro::daemon {

using LogLevel = spdlog::level::level_enum;

// A comma-separated list of directives: a bare level sets the default, "target=level" sets the
// level of a target and every target below it ("a::b" covers "a::b::c"), a bare target enables
// everything for it. The longest matching target wins. Unknown levels are ignored.
class LogFilter {
 public:
  static LogFilter parse(std::string_view text);
  LogLevel level_for(std::string_view target) const;

 private:
  LogLevel default_level_ = LogLevel::err;
  std::vector<std::pair<std::string, LogLevel>> directives_;
};

// WARN everywhere, INFO for the cluster core, the bridge, the terminal-holder lifecycle and the
// factory.
extern const std::string_view kDefaultLogFilter;

// One field of an event, already formatted: text values in quoted debug form.
struct LogField {
  std::string_view key;
  std::string value;
};
template <class T>
LogField kv(std::string_view key, const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>)
    return {key, fmt::format("{:?}", std::string_view(value))};
  else if constexpr (std::is_same_v<T, std::filesystem::path>)
    return {key, fmt::format("{:?}", value.string())};
  else
    return {key, fmt::to_string(value)};
}

struct LogEntry;

// A handle to the logger of one target. Cheap to copy; keep one per module.
class Log {
 public:
  explicit Log(std::string_view target);
  void event(LogLevel level, std::string_view message, std::initializer_list<LogField> fields = {}) const;
  void error(std::string_view m, std::initializer_list<LogField> f = {}) const { event(LogLevel::err, m, f); }
  void warn(std::string_view m, std::initializer_list<LogField> f = {}) const { event(LogLevel::warn, m, f); }
  void info(std::string_view m, std::initializer_list<LogField> f = {}) const { event(LogLevel::info, m, f); }
  void debug(std::string_view m, std::initializer_list<LogField> f = {}) const { event(LogLevel::debug, m, f); }

 private:
  std::shared_ptr<LogEntry> entry_;
};

// The filter: WENDRO_LOG when set and valid UTF-8, else a non-blank top-level `log_filter` of
// the configuration file, else the built-in default.
std::string choose_log_filter(ArgList args);
// The `log_filter` of a configuration text; none for a blank one and on any failure.
std::optional<std::string> probe_log_filter(std::string_view text);

// Sets up the process's log (filter, log file, standard error unless service_mode).
void init_logging(bool service_mode, ArgList args);

// Replaces every output with the given sinks (synchronous) and filter; for tests and tools.
void install_log_sinks(std::vector<spdlog::sink_ptr> sinks, const LogFilter& filter);

// Drains the writer thread; call before the process exits.
void shutdown_logging();

// The file writer behind the writer thread: appends whole lines and rotates by size into
// `<path>.1` (newest) to `<path>.<keep-1>` (oldest).
class RotatingLogFile {
 public:
  static constexpr std::uint64_t kMaxBytes = 104857600;
  static constexpr int kKeepFiles = 10;

  static Result<RotatingLogFile> open(std::filesystem::path path, std::uint64_t max_bytes = kMaxBytes,
                                      int keep_files = kKeepFiles);
  RotatingLogFile(RotatingLogFile&& o) noexcept;
  RotatingLogFile& operator=(RotatingLogFile&&) = delete;
  ~RotatingLogFile();

  Result<std::size_t> write(std::string_view line);
  const std::filesystem::path& path() const { return path_; }

 private:
  RotatingLogFile(std::filesystem::path path, int fd, std::uint64_t written, std::uint64_t max_bytes, int keep);
  void rotate();
  std::filesystem::path numbered(int n) const;

  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
  std::uint64_t max_bytes_;
  int keep_files_;
};

}  // namespace wendro::daemon
