#include "daemon/pty_holder/holder/holder_log.hpp"

#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace wendro::daemon::pty_holder {
namespace {

class HolderLogOutput final : public log::Output {
 public:
  HolderLogOutput(log::LogFilter filter, int fd) : filter_(std::move(filter)), fd_(fd) {}

  log::Level level_for(std::string_view target) const override { return filter_.level_for(target); }

  void write(std::string_view target, log::Level level, std::string_view line) override {
    const std::string text = holder_log_line(Clock::real().now_system(), target, level, line);
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a log that cannot be written is dropped, never fatal
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  log::LogFilter filter_;
  int fd_;
};

}  // namespace

std::string holder_log_line(Clock::SystemTime at, std::string_view target, log::Level level, std::string_view line) {
  using namespace std::chrono;
  const auto since = at.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto micros = duration_cast<microseconds>(since - secs).count();
  if (micros < 0) {  // before 1970: the fraction counts forward from the second below
    secs -= seconds(1);
    micros += 1000000;
  }
  const time_t t = static_cast<time_t>(secs.count());
  struct tm utc {};
  ::gmtime_r(&t, &utc);
  char stamp[48];
  const std::size_t n = ::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out(stamp, n);
  out += fmt::format(".{:06}Z {} ", micros, spdlog::level::to_string_view(level));
  out.append(target);
  out += ": ";
  out.append(line);
  out += '\n';
  return out;
}

std::shared_ptr<log::Output> holder_log_output(log::LogFilter filter, int fd) {
  return std::make_shared<HolderLogOutput>(std::move(filter), fd);
}

}  // namespace wendro::daemon::pty_holder
