#include "daemon/core/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "daemon/core/log_line_queue.hpp"
#include "daemon/core/paths.hpp"
#include "protocol/rec/declare.hpp"
#include "protocol/rec/toml/toml_mode.hpp"
#include "util/platform/private_files.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon {
namespace fs = std::filesystem;

const std::string_view kDefaultLogFilter =
    "warn,quic::proto=error,quic::endpoint=error,quic::net_monitor=error,"
    "wendro_cluster=info,wendro_daemon::cluster_bridge=info,wendro_daemon::pty_lifecycle=info,"
    "wendro_daemon::factory=info";

struct LogOutputs {
  LogLevel level = LogLevel::off;
  std::shared_ptr<spdlog::logger> direct, queued;
};

struct LogEntry {
  std::string target;
  std::atomic<std::shared_ptr<const LogOutputs>> outputs;
};

namespace {

std::optional<LogLevel> level_named(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "trace") return LogLevel::trace;
  if (lower == "debug") return LogLevel::debug;
  if (lower == "info") return LogLevel::info;
  if (lower == "warn" || lower == "warning") return LogLevel::warn;
  if (lower == "error") return LogLevel::err;
  if (lower == "off") return LogLevel::off;
  return std::nullopt;
}

bool covers(std::string_view directive, std::string_view target) {
  return target == directive || (target.starts_with(directive) && target.substr(directive.size()).starts_with("::"));
}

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

// Formats each line on the logging thread and queues it for the writer thread, which appends
// it to a RotatingLogFile; a failed write drops the line.
class QueuedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit QueuedFileSink(RotatingLogFile file)
      : file_(std::move(file)), queue_(kLogQueueLines, [this](std::string_view line) { (void)file_.write(line); }) {}

  // Writes what is queued and ends the writer; later lines are dropped.
  void stop() { queue_.stop(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    queue_.push(std::string(line.data(), line.size()));
  }
  void flush_() override {}

 private:
  RotatingLogFile file_;  // used by the writer thread only
  LogLineQueue queue_;
};

void stop_queued(const std::vector<spdlog::sink_ptr>& sinks) {
  for (const auto& s : sinks)
    if (auto* q = dynamic_cast<QueuedFileSink*>(s.get())) q->stop();
}

std::unique_ptr<spdlog::formatter> line_format() {
  return std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v",
                                                     spdlog::pattern_time_type::utc);
}

class Registry {
 public:
  static Registry& get() {
    static Registry* r = new Registry();  // outlives every static Log handle
    return *r;
  }

  std::shared_ptr<LogEntry> entry(std::string_view target) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(target);
    if (it != entries_.end()) return it->second;
    auto e = std::make_shared<LogEntry>();
    e->target = std::string(target);
    e->outputs.store(make_outputs(e->target));
    entries_.emplace(e->target, e);
    return e;
  }

  // `direct` sinks are written by the emitting thread; `queued` ones hand their lines to a
  // writer thread.
  void install(std::vector<spdlog::sink_ptr> direct, std::vector<spdlog::sink_ptr> queued, LogFilter filter) {
    std::vector<spdlog::sink_ptr> old_queued;
    {
      std::lock_guard lock(mu_);
      for (auto& s : direct) s->set_formatter(line_format());
      for (auto& s : queued) s->set_formatter(line_format());
      direct_ = std::move(direct);
      old_queued = std::exchange(queued_, std::move(queued));
      filter_ = std::move(filter);
      for (auto& [name, e] : entries_) e->outputs.store(make_outputs(name));
    }
    stop_queued(old_queued);  // the previous writer drains its queue and ends
  }

  void shutdown() {
    std::vector<spdlog::sink_ptr> old_queued;
    {
      std::lock_guard lock(mu_);
      old_queued = std::exchange(queued_, {});
      for (auto& [name, e] : entries_) e->outputs.store(make_outputs(name));
    }
    stop_queued(old_queued);
  }

 private:
  Registry() {
    direct_.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    direct_.back()->set_formatter(line_format());
    filter_ = LogFilter::parse(kDefaultLogFilter);
  }

  std::shared_ptr<const LogOutputs> make_outputs(const std::string& name) {
    auto out = std::make_shared<LogOutputs>();
    out->level = filter_.level_for(name);
    if (!direct_.empty()) out->direct = std::make_shared<spdlog::logger>(name, direct_.begin(), direct_.end());
    if (!queued_.empty()) out->queued = std::make_shared<spdlog::logger>(name, queued_.begin(), queued_.end());
    for (auto* l : {out->direct.get(), out->queued.get()})
      if (l) {
        l->set_level(out->level);
        l->flush_on(LogLevel::trace);
      }
    return out;
  }

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<LogEntry>, std::less<>> entries_;
  std::vector<spdlog::sink_ptr> direct_, queued_;
  LogFilter filter_;
};

}  // namespace

LogFilter LogFilter::parse(std::string_view text) {
  LogFilter f;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = text::trim_space(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = level_named(item)) f.default_level_ = *level;
      else f.directives_.emplace_back(std::string(item), LogLevel::trace);
      continue;
    }
    auto target = text::trim_space(item.substr(0, eq));
    auto level = level_named(text::trim_space(item.substr(eq + 1)));
    if (!level) continue;
    if (target.empty()) f.default_level_ = *level;
    else f.directives_.emplace_back(std::string(target), *level);
  }
  return f;
}

LogLevel LogFilter::level_for(std::string_view target) const {
  LogLevel level = default_level_;
  std::size_t best = 0;
  bool found = false;
  for (const auto& [name, l] : directives_) {
    if (covers(name, target) && (!found || name.size() >= best)) {
      level = l;
      best = name.size();
      found = true;
    }
  }
  return level;
}

// Holding the entry keeps the handle valid across re-installs of the outputs.
Log::Log(std::string_view target) : entry_(Registry::get().entry(target)) {}

void Log::event(LogLevel level, std::string_view message, std::initializer_list<LogField> fields) const {
  auto out = entry_->outputs.load();
  if (level < out->level || level == LogLevel::off) return;
  fmt::memory_buffer line;
  line.append(message);
  for (const auto& f : fields) fmt::format_to(std::back_inserter(line), " {}={}", f.key, f.value);
  std::string_view text(line.data(), line.size());
  if (out->direct) out->direct->log(level, text);
  if (out->queued) out->queued->log(level, text);
}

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
  if (const char* env = std::getenv("WENDRO_LOG"); env && valid_utf8(env)) return env;
  auto path = daemon_config_path(args);
  if (path) {
    // Any failure on this way (unreadable file, bad TOML, no such key) falls back silently.
    if (auto text = platform::read_file(*path))
      if (auto filter = probe_log_filter(*text)) return *filter;
  }
  return std::string(kDefaultLogFilter);
}

void install_log_sinks(std::vector<spdlog::sink_ptr> sinks, const LogFilter& filter) {
  Registry::get().install(std::move(sinks), {}, filter);
}

void shutdown_logging() { Registry::get().shutdown(); }

void init_logging(bool service_mode, ArgList args) {
  auto filter = LogFilter::parse(choose_log_filter(args));

  fs::path dir;
  if (auto d = ensure_data_dir()) dir = *d;
  else if (auto c = daemon_config_dir(args)) dir = *c;
  else dir = fs::current_path();
  auto path = dir / "wendrod.log";

  std::vector<spdlog::sink_ptr> direct;
  auto add_stderr = [&] {
    auto err = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    const char* no_color = std::getenv("NO_COLOR");
    err->set_color_mode(no_color && *no_color ? spdlog::color_mode::never : spdlog::color_mode::always);
    direct.push_back(err);
  };

  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  auto file = ec ? Result<RotatingLogFile>(std::unexpected(Error(ec.message()))) : RotatingLogFile::open(path);
  Log log("wendro_daemon::logging");
  if (!file) {
    add_stderr();
    Registry::get().install(std::move(direct), {}, filter);
    log.warn("could not open log file - using stderr only", {kv("error", file.error().to_string()), kv("path", path)});
    return;
  }
  if (!service_mode) add_stderr();
  Registry::get().install(std::move(direct), {std::make_shared<QueuedFileSink>(std::move(*file))}, filter);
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
