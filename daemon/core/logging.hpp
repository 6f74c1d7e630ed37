#pragma once
// The daemon's process-wide log pipeline, bound to util/log so that every module's events
// reach it: one filter of target=level directives over targets (module paths such as
// "wendro_daemon::instance_lock"), standard error and wendrod.log in the data directory written
// by one writer thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

#include "util/error.hpp"
#include "util/log/filter.hpp"
#include "util/log/log.hpp"
#include "daemon/core/process_modes.hpp"

namespace wendro::daemon {

using LogLevel = log::Level;

// The filter's directives are described in util/log/filter.hpp.
using LogFilter = log::LogFilter;

// WARN everywhere, INFO for the cluster core, the bridge, the terminal-holder lifecycle and the
// factory.
extern const std::string_view kDefaultLogFilter;

// Every module logs through the one interface of util/log; the daemon binds it to this
// pipeline.
using LogField = log::Field;
using log::kv;
using Log = log::Log;

// The filter: WENDRO_LOG when set and valid UTF-8, else a non-blank top-level `log_filter` of
// the configuration file, else the built-in default.
std::string choose_log_filter(ArgList args);
// The `log_filter` of a configuration text; none for a blank one and on any failure.
std::optional<std::string> probe_log_filter(std::string_view text);

// Sets up the process's log (filter, log file, standard error unless service_mode) and binds
// every module's log to it.
void init_logging(bool service_mode, ArgList args);

// Colour codes only for a terminal, and never when NO_COLOR is set to a non-empty value.
bool colour_on_stderr(bool stderr_is_terminal, const char* no_color);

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
