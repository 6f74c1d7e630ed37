/*
 * Pipes a recording through an ffmpeg child process and collects the raw samples it prints. Three
 * streams move at once: a detached thread feeds stdin, a second thread drains stderr, and the
 * calling thread polls stdout against one deadline. When stdout ends, the child is waited for and
 * the stderr thread joined, and only then does the exit status decide between samples and an
 * error. Running out of time or exceeding the size bound kills the child.
 */
#include "daemon/voice/ogg_decode.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/unicode.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::voice {
namespace {

constexpr std::chrono::seconds kDecodeTimeout{30};
constexpr std::size_t kErrorTextBytes = 2048;

AudioDecodeError failed(std::string detail) { return {AudioDecodeError::Kind::Failed, std::move(detail)}; }

// Takes the descriptor by value so that it closes on return, which is how ffmpeg learns that the
// input has ended. A write may accept only part of the data, so the loop continues from what is
// left.
void write_all_then_close(platform::UniqueFd in, std::string recording) {
  std::string_view rest = recording;
  while (!rest.empty()) {
    const ssize_t n = platform::write_no_sigpipe(in.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // ffmpeg stopped reading: its exit code decides
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads to the end even after the kept text is full, because an undrained pipe would block ffmpeg.
std::string read_error_text(platform::UniqueFd err) {
  std::string kept;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(err.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // With 2000 bytes kept and 500 just read, only 48 are added.
    if (kept.size() < kErrorTextBytes) kept.append(buf, std::min(static_cast<std::size_t>(n), kErrorTextBytes - kept.size()));
  }
  return kept;
}

}  // namespace

std::string AudioDecodeError::to_string() const {
  switch (kind) {
    case Kind::FfmpegMissing: return "ffmpeg is not installed on this node";
    case Kind::Unreadable: return "the audio could not be read: " + detail;
    case Kind::TooLong: return "the recording is too long";
    case Kind::Failed: return "decoding the audio failed: " + detail;
  }
  return detail;
}

std::variant<std::string, AudioDecodeError> decode_audio_with_ffmpeg(std::string_view recording, std::size_t max_pcm_bytes,
                                                                     const std::optional<std::filesystem::path>& ffmpeg) {
  // Taken once at the start, so reading the output and waiting for the exit share the same 30
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + kDecodeTimeout;
  const auto program = ffmpeg ? std::optional(*ffmpeg) : platform::find_on_path("ffmpeg");
  if (!program || !platform::is_executable_file(*program)) return AudioDecodeError{AudioDecodeError::Kind::FfmpegMissing, {}};
  platform::ProcessOptions options{
      .program = *program,
      .args = {"-hide_banner", "-loglevel", "error", "-f", "ogg", "-i", "pipe:0", "-vn", "-ac", "1", "-ar", "16000", "-f",
               "s16le", "pipe:1"},
      .env = platform::Environment::empty(),
      .in = platform::Stdio::pipe(),
      .out = platform::Stdio::pipe(),
      .err = platform::Stdio::pipe()};
  auto child = platform::spawn(options);
  if (!child) {
    // The program may have disappeared since the check above; that is still reported as missing
    // rather than as a failed start.
    if (!platform::is_executable_file(*program)) return AudioDecodeError{AudioDecodeError::Kind::FfmpegMissing, {}};
    return failed("start ffmpeg: " + child.error().to_string());
  }
  if (!child->in()) return failed("no stdin");
  if (!child->out()) return failed("no stdout");
  if (!child->err()) return failed("no stderr");
  // Both run beside the read below so that no pipe fills and stalls ffmpeg; after an early
  // return they end on their own once the killed process's pipes close.
  std::thread(write_all_then_close, std::move(child->in()), std::string(recording)).detach();
  std::string error_text;
  std::thread error_reader([&error_text, err = std::move(child->err())]() mutable { error_text = read_error_text(std::move(err)); });
  // Destroying a joinable `std::thread` terminates the process, so every return after this point
  // must join first. Being declared last, the guard runs before `error_reader` and `error_text`
  // are destroyed, and the thread never writes to a dead string. The joinable test allows for the
  // explicit join further down.
  struct JoinOnExit {
    std::thread& t;
    ~JoinOnExit() {
      if (t.joinable()) t.join();
    }
  } join_error_reader{error_reader};

  std::string pcm;
  char buf[65536];
  const int out = child->out().get();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      (void)child->kill();
      return failed("timed out");
    }
    pollfd p{out, POLLIN, 0};
    // Waits at most a second at a time; a wait with no data goes round again and rechecks the
    // deadline.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    // Asks for at most one byte beyond the bound, so that exactly the bound is accepted and one
    // more proves the recording too long. With a bound of 100 and 100 bytes held, the request is
    // for 1 byte. It never drops to 0, which would look like the end of the output.
    const ssize_t n = ::read(out, buf, std::min(sizeof buf, max_pcm_bytes + 1 - pcm.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      (void)child->kill();
      return failed(fmt::format("read pcm: {}", std::strerror(errno)));
    }
    if (n == 0) break;
    pcm.append(buf, static_cast<std::size_t>(n));
    if (pcm.size() > max_pcm_bytes) {
      (void)child->kill();
      return AudioDecodeError{AudioDecodeError::Kind::TooLong, {}};
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The end of stdout does not mean the process has exited. The remaining time is raised to 0 if
  // the deadline has just passed.
  auto status = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
  if (!status) return failed("wait: " + status.error().to_string());
  if (!*status) {
    (void)child->kill();
    return failed("timed out");
  }
  // The join must come before `error_text` is read: until then the other thread may still be
  // writing to it.
  error_reader.join();
  // A failed exit discards any samples already received. The error text was cut at a byte count,
  // possibly inside a character, hence the lossy conversion.
  if (!(*status)->success()) {
    std::string text;
    text::append_lossy_utf8(text, error_text, false);
    std::string detail(text::trim_unicode_space(text));
    if (detail.empty()) {
      detail = (*status)->signal ? "ffmpeg exited with " + (*status)->describe()
                                 : fmt::format("ffmpeg exited with exit code: {}", (*status)->code);
    }
    return AudioDecodeError{AudioDecodeError::Kind::Unreadable, std::move(detail)};
  }
  // Samples are two bytes wide, so a trailing odd byte is half a sample: 5 bytes become 4, and a
  // single byte becomes empty and is reported as unreadable.
  if (pcm.size() % 2) pcm.pop_back();
  if (pcm.empty()) return AudioDecodeError{AudioDecodeError::Kind::Unreadable, "no audio in the recording"};
  return pcm;
}

}  // namespace wendro::daemon::voice
