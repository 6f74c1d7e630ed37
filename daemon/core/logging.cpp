#include "daemon/core/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "daemon/core/log_line_format.hpp"
#include "daemon/core/log_line_queue.hpp"
#include "daemon/core/paths.hpp"
#include "util/clock.hpp"
#include "protocol/rec/declare.hpp"
#include "protocol/rec/toml/toml_mode.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon {
namespace fs = std::filesystem;

const std::string_view kDefaultLogFilter =
    "warn,quic::proto=error,quic::endpoint=error,quic::net_monitor=error,"
    "wendro_cluster=info,wendro_daemon::cluster_bridge=info,wendro_daemon::pty_lifecycle=info,"
    "wendro_daemon::factory=info";

namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
    if (extra == 9 || i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += extra + 1;
  }
  return true;
}

constexpr std::size_t kLogQueueLines = 128000;

// Queues each line for the writer thread, which appends it to a RotatingLogFile; a failed write
// drops the line.
class QueuedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit QueuedFileSink(RotatingLogFile file)
      : file_(std::move(file)),
        queue_(
            kLogQueueLines, [this](std::string_view line) { collect(line); }, LogLineQueue::kGather,
            [this] { write_collected(); }) {}

  // Writes what is queued and ends the writer; later lines are dropped.
  void stop() { queue_.stop(); }
  void drain() { queue_.drain(); }
  // A line already formatted by the pipeline.
  void push_line(std::string_view line) { queue_.push(std::string(line)); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    queue_.push(std::string(line.data(), line.size()));
  }
  void flush_() override {}

 private:
  // A batch's lines go to the file in one write (a few, for a large batch): the writer thread
  // calls these two only.
  static constexpr std::size_t kWriteBytes = 64 * 1024;
  void collect(std::string_view line) {
    if (!collected_.empty() && collected_.size() + line.size() > kWriteBytes) write_collected();
    collected_.append(line);
  }
  void write_collected() {
    if (collected_.empty()) return;
    (void)file_.write(collected_);  // a failed write drops its lines
    collected_.clear();
    if (collected_.capacity() > 2 * kWriteBytes) collected_.shrink_to_fit();  // after a long line
  }

  RotatingLogFile file_;   // used by the writer thread only
  std::string collected_;  // likewise
  LogLineQueue queue_;
};

void for_each_writer(const std::vector<spdlog::sink_ptr>& sinks, void (QueuedFileSink::*step)()) {
  for (const auto& s : sinks)
    if (auto* q = dynamic_cast<QueuedFileSink*>(s.get())) (q->*step)();
}

// The colours of the terminal sink, by level.
constexpr std::string_view kLevelColours[] = {"\033[37m",         "\033[36m",         "\033[32m", "\033[33m\033[1m",
                                              "\033[31m\033[1m", "\033[1m\033[41m", "\033[m"};
constexpr std::string_view kColourReset = "\033[m";

// The "YYYY-MM-DDTHH:MM:SS." of the current second, remembered per thread: most lines of a
// thread fall in the second of the one before.
struct SecondPrefix {
  std::time_t second = -1;
  char text[32] = {};
};

void append_digits(std::string& out, unsigned value, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

// Writes whole lines to one descriptor: one write per line, so lines from several threads do not
// interleave and nothing waits in a stream buffer.
class FdLineSink final : public spdlog::sinks::sink {
 public:
  FdLineSink(int fd, bool colour) : fd_(fd), colour_(colour) {}

  bool colour() const { return colour_; }

  void write_line(std::string_view line) const {
    while (!line.empty()) {
      auto n = ::write(fd_, line.data(), line.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // nowhere to report a failing standard error
      }
      line.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reached only through a logger of spdlog's own, not through the pipeline.
  void log(const spdlog::details::log_msg& msg) override {
    std::string line;
    append_log_line(line, msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                    std::string_view(msg.payload.data(), msg.payload.size()), colour_);
    write_line(line);
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  int fd_;
  bool colour_;
};

std::unique_ptr<spdlog::formatter> line_format() {
  return std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v",
                                                     spdlog::pattern_time_type::utc);
}

// Writes each event to every sink: `direct` sinks from the emitting thread, `queued` ones by
// handing the formatted line to their writer thread.
class Pipeline final : public log::Output {
 public:
  Pipeline(std::vector<spdlog::sink_ptr> direct, std::vector<spdlog::sink_ptr> queued, LogFilter filter)
      : direct_(std::move(direct)), queued_(std::move(queued)), filter_(std::move(filter)) {
    for (auto& s : direct_) {
      s->set_formatter(line_format());
      auto* fd = dynamic_cast<FdLineSink*>(s.get());
      fd_sinks_.push_back(fd);
      if (fd && fd->colour()) any_colour_ = true;
      if (!fd) any_spdlog_ = true;
    }
    for (auto& s : queued_) {
      s->set_formatter(line_format());
      auto* q = dynamic_cast<QueuedFileSink*>(s.get());
      file_sinks_.push_back(q);
      if (!q) any_spdlog_ = true;
    }
  }

  LogLevel level_for(std::string_view target) const override { return filter_.level_for(target); }

  // The line is formatted once (twice with a colour terminal) into buffers the thread keeps;
  // sinks of our own take the text, other spdlog sinks format it themselves.
  void write(std::string_view target, LogLevel level, std::string_view line) override {
    const auto now = Clock::real().now_system();
    thread_local std::string plain, coloured;
    plain.clear();
    append_log_line(plain, now, target, level, line, false);
    if (any_colour_) {
      coloured.clear();
      append_log_line(coloured, now, target, level, line, true);
    }
    std::optional<spdlog::details::log_msg> msg;
    if (any_spdlog_) {
      msg.emplace(spdlog::string_view_t(target.data(), target.size()), level,
                  spdlog::string_view_t(line.data(), line.size()));
      msg->time = std::chrono::time_point_cast<spdlog::log_clock::duration>(now);
    }
    for (std::size_t i = 0; i < direct_.size(); ++i) {
      if (auto* fd = fd_sinks_[i]) {
        fd->write_line(fd->colour() ? coloured : plain);
      } else {
        direct_[i]->log(*msg);
        direct_[i]->flush();
      }
    }
    for (std::size_t i = 0; i < queued_.size(); ++i) {
      if (auto* q = file_sinks_[i]) {
        q->push_line(plain);
      } else {
        queued_[i]->log(*msg);
        queued_[i]->flush();
      }
    }
  }

  void flush() override { for_each_writer(queued_, &QueuedFileSink::drain); }
  // The writer drains its queue and ends; later lines to it are dropped.
  void stop_queued() const { for_each_writer(queued_, &QueuedFileSink::stop); }

  // The same outputs without the file writer.
  std::shared_ptr<Pipeline> without_queued() const {
    return std::make_shared<Pipeline>(direct_, std::vector<spdlog::sink_ptr>{}, filter_);
  }

 private:
  std::vector<spdlog::sink_ptr> direct_, queued_;
  LogFilter filter_;
  std::vector<FdLineSink*> fd_sinks_;         // per direct sink: ours, or null
  std::vector<QueuedFileSink*> file_sinks_;   // per queued sink: ours, or null
  bool any_colour_ = false;
  bool any_spdlog_ = false;
};

// The bound pipeline, kept here to stop its writer when it is replaced.
class Installed {
 public:
  static Installed& get() {
    static Installed* i = new Installed();  // outlives every static Log handle
    return *i;
  }

  void install(std::shared_ptr<Pipeline> next) {
    std::shared_ptr<Pipeline> old;
    {
      std::lock_guard lock(mu_);
      old = std::exchange(current_, next);
      log::set_output(std::move(next));
    }
    if (old) old->stop_queued();
  }

  void shutdown() {
    std::lock_guard lock(mu_);
    if (!current_) return;
    auto old = std::exchange(current_, current_->without_queued());
    log::set_output(current_);
    old->stop_queued();
  }

 private:
  std::mutex mu_;
  std::shared_ptr<Pipeline> current_;
};

}  // namespace

namespace {
// The early read of `log_filter` alone, before the configuration is loaded (it may not load).
struct LogFilterProbe {
  std::optional<std::string> log_filter;
};
REC_RECORD(LogFilterProbe, F(log_filter).def())
}  // namespace

std::optional<std::string> probe_log_filter(std::string_view text) {
  auto probe = rec::read_toml_text<LogFilterProbe>(text);
  if (!probe || !probe->log_filter) return std::nullopt;
  const std::string& f = *probe->log_filter;
  const bool blank = std::all_of(f.begin(), f.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  if (blank) return std::nullopt;
  return probe->log_filter;
}

std::string choose_log_filter(ArgList args) {
  if (const char* env = std::getenv(log::kFilterVariable); env && valid_utf8(env)) return env;
  auto path = daemon_config_path(args);
  if (path) {
    // Any failure on this way (unreadable file, bad TOML, no such key) falls back silently.
    if (auto text = platform::read_file(*path))
      if (auto filter = probe_log_filter(*text)) return *filter;
  }
  return std::string(kDefaultLogFilter);
}

void append_log_line(std::string& out, std::chrono::system_clock::time_point time, std::string_view target,
                     LogLevel level, std::string_view text, bool colour) {
  thread_local SecondPrefix prefix;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  auto second = static_cast<std::time_t>(micros / 1000000);
  auto rest = micros % 1000000;
  if (rest < 0) {  // before 1970: the second before, as the calendar counts
    rest += 1000000;
    second -= 1;
  }
  const auto fraction = static_cast<unsigned>(rest);
  if (second != prefix.second) {
    std::tm tm{};
    ::gmtime_r(&second, &tm);
    std::strftime(prefix.text, sizeof prefix.text, "%Y-%m-%dT%H:%M:%S.", &tm);
    prefix.second = second;
  }
  out.append(prefix.text);
  append_digits(out, fraction, 6);
  out.append("Z ");
  const auto name = spdlog::level::to_string_view(level);
  if (colour) out.append(kLevelColours[static_cast<std::size_t>(level)]);
  out.append(name.data(), name.size());
  if (colour) out.append(kColourReset);
  out.push_back(' ');
  out.append(target);
  out.append(": ");
  out.append(text);
  out.push_back('\n');
}

spdlog::sink_ptr make_fd_line_sink(int fd, bool colour) { return std::make_shared<FdLineSink>(fd, colour); }

bool colour_on_stderr(bool stderr_is_terminal, const char* no_color) {
  return stderr_is_terminal && !(no_color && *no_color);
}

void install_log_sinks(std::vector<spdlog::sink_ptr> sinks, const LogFilter& filter) {
  Installed::get().install(std::make_shared<Pipeline>(std::move(sinks), std::vector<spdlog::sink_ptr>{}, filter));
}

void shutdown_logging() { Installed::get().shutdown(); }

void init_logging(bool service_mode, ArgList args) {
  auto filter = LogFilter::parse(choose_log_filter(args));

  fs::path dir;
  if (auto d = ensure_data_dir()) dir = *d;
  else if (auto c = daemon_config_dir(args)) dir = *c;
  else dir = fs::current_path();
  auto path = dir / "wendrod.log";

  std::vector<spdlog::sink_ptr> direct;
  auto add_stderr = [&] {
    bool colour = colour_on_stderr(::isatty(STDERR_FILENO) == 1, std::getenv("NO_COLOR"));
    direct.push_back(make_fd_line_sink(STDERR_FILENO, colour));
  };

  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  auto file = ec ? Result<RotatingLogFile>(std::unexpected(Error(ec.message()))) : RotatingLogFile::open(path);
  Log log("wendro_daemon::logging");
  if (!file) {
    add_stderr();
    Installed::get().install(std::make_shared<Pipeline>(std::move(direct), std::vector<spdlog::sink_ptr>{}, filter));
    log.warn("could not open log file - using stderr only", {kv("error", file.error().to_string()), kv("path", path)});
    return;
  }
  if (!service_mode) add_stderr();
  std::vector<spdlog::sink_ptr> queued{std::make_shared<QueuedFileSink>(std::move(*file))};
  Installed::get().install(std::make_shared<Pipeline>(std::move(direct), std::move(queued), filter));
  log.info("log file opened", {kv("path", path), kv("max_file_bytes", RotatingLogFile::kMaxBytes),
                               kv("max_files", RotatingLogFile::kKeepFiles)});
}

// --- RotatingLogFile ---------------------------------------------------------------------

namespace {
int open_append(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}
}  // namespace

Result<RotatingLogFile> RotatingLogFile::open(fs::path path, std::uint64_t max_bytes, int keep_files) {
  int fd = open_append(path);
  if (fd < 0) return failf("opening {}: {}", path.string(), std::strerror(errno));
  struct stat st {};
  std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return RotatingLogFile(std::move(path), fd, size, max_bytes, keep_files);
}

RotatingLogFile::RotatingLogFile(fs::path path, int fd, std::uint64_t written, std::uint64_t max_bytes, int keep)
    : path_(std::move(path)), fd_(fd), written_(written), max_bytes_(max_bytes), keep_files_(keep) {}

RotatingLogFile::RotatingLogFile(RotatingLogFile&& o) noexcept
    : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), written_(o.written_), max_bytes_(o.max_bytes_),
      keep_files_(o.keep_files_) {}

RotatingLogFile::~RotatingLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path RotatingLogFile::numbered(int n) const { return fs::path(path_.string() + "." + std::to_string(n)); }

void RotatingLogFile::rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::error_code ec;
  fs::remove(numbered(keep_files_ - 1), ec);
  for (int n = keep_files_ - 2; n >= 1; --n)
    if (fs::exists(numbered(n), ec)) fs::rename(numbered(n), numbered(n + 1), ec);
  std::string failure;
  if (fs::exists(path_, ec)) {
    fs::rename(path_, numbered(1), ec);
    if (ec) failure = ec.message();
  }
  if (failure.empty()) {
    fd_ = open_append(path_);
    if (fd_ >= 0) {
      written_ = 0;
      return;
    }
    failure = std::strerror(errno);
  }
  auto text = "wendrod: log rotation failed: " + failure + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
  written_ = 0;
}

Result<std::size_t> RotatingLogFile::write(std::string_view line) {
  if (written_ + line.size() >= max_bytes_) rotate();
  if (fd_ < 0) {
    fd_ = open_append(path_);
    if (fd_ < 0) return failf("opening {}: {}", path_.string(), std::strerror(errno));
  }
  std::size_t done = 0;
  while (done < line.size()) {
    auto n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failf("writing {}: {}", path_.string(), std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += done;
  return done;
}

}  // namespace wendro::daemon
