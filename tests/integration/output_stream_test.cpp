// A fast producer in a held terminal session reaches attached `wendro` clients and the stored
// history byte for byte: `cat` of a generated file of some tens of megabytes, with output
// post-processing off so that the bytes the clients write are the file's own, compared by
// SHA-256. The clients' standard output is a pipe read as fast as it comes.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/integration/cli_process.hpp"
#include "util/crypto/hash.hpp"

namespace wendro::integration {
namespace {

using namespace std::chrono_literals;
using daemon::process_test::slurp;

constexpr std::size_t kFileBytes = 40u << 20;
// How far the paused reader falls behind: past what the session's ring keeps for a client.
constexpr std::size_t kPausedBytes = 32u << 20;
// The markers are printed by printf from pieces, so the typed command never contains them.
const std::string kBegin = "OUTPUT-TEST-BEGIN\n", kEnd = "OUTPUT-TEST-END";

// Numbered lines of printable text; `size` bytes in all.
std::string numbered_lines(std::size_t size) {
  std::string text;
  text.reserve(size + 128);
  for (std::size_t n = 0; text.size() < size; ++n) {
    std::string line = std::to_string(n);
    line.insert(0, 10 - std::min<std::size_t>(10, line.size()), '0');
    line += " abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwx\n";
    text += line;
  }
  text.resize(size);
  return text;
}

// The daemon's log lines that tell where output went missing.
std::string losses(const std::string& log) {
  static const std::regex lost("lost|fell behind|resync|lagged|shedding");
  std::string out;
  std::size_t start = 0;
  while (start < log.size()) {
    auto end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (std::regex_search(line, lost)) out += line + "\n";
    start = end + 1;
  }
  return out;
}

// A program started with its standard output on a pipe and its standard error in a file.
struct Piped {
  pid_t pid = -1;
  int out = -1;

  Piped(const std::vector<std::string>& argv, const fs::path& err) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      FILE* e = std::fopen(err.c_str(), "w");
      if (e) ::dup2(fileno(e), STDERR_FILENO);
      ::close(fds[0]);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out = fds[0];
  }
  ~Piped() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }

  // Everything the program writes until `marker` appears (included), or until `limit`.
  std::string read_until(const std::string& marker, std::chrono::milliseconds limit) {
    std::string got;
    std::vector<char> buffer(1 << 20);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      struct pollfd p = {out, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::read(out, buffer.data(), buffer.size());
      if (n <= 0) break;
      const std::size_t from = got.size() > marker.size() ? got.size() - marker.size() : 0;
      got.append(buffer.data(), static_cast<std::size_t>(n));
      if (got.find(marker, from) != std::string::npos) break;
    }
    return got;
  }
};

class OutputStream : public daemon::process_test::DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    start(1);
    ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
  }
  std::vector<std::string> client(std::vector<std::string> argv) const {
    return as_client(root_ / "home", port_, std::move(argv));
  }
};

// A reader that pauses: program `held` is not read until program `ahead` has written `lead`
// bytes.
struct Hold {
  std::size_t held = 0, ahead = 0, lead = 0;
};

// Reads every program's output at once until each has written `marker`, or until `limit`: a
// client whose pipe is left unread would fall behind.
std::vector<std::string> read_all_until(const std::vector<Piped*>& programs, const std::string& marker,
                                        std::chrono::milliseconds limit, Hold hold = {}) {
  std::vector<std::string> got(programs.size());
  std::vector<bool> done(programs.size(), false);
  std::vector<char> buffer(1 << 20);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end && std::find(done.begin(), done.end(), false) != done.end()) {
    const bool holding = hold.lead > 0 && got[hold.ahead].size() < hold.lead && !done[hold.ahead];
    std::vector<struct pollfd> polled;
    for (std::size_t i = 0; i < programs.size(); ++i)
      polled.push_back({holding && i == hold.held ? -1 : programs[i]->out, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < programs.size(); ++i) {
      if (done[i] || polled[i].fd < 0 || !(polled[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = ::read(programs[i]->out, buffer.data(), buffer.size());
      if (n <= 0) {
        done[i] = true;
        continue;
      }
      const std::size_t from = got[i].size() > marker.size() ? got[i].size() - marker.size() : 0;
      got[i].append(buffer.data(), static_cast<std::size_t>(n));
      if (got[i].find(marker, from) != std::string::npos) done[i] = true;
    }
  }
  return got;
}

// What came between the markers, or why nothing did.
std::string between_markers(const std::string& got) {
  const auto begin = got.find(kBegin);
  if (begin == std::string::npos) return "no begin marker in " + std::to_string(got.size()) + " bytes";
  const auto end = got.find(kEnd, begin + kBegin.size());
  if (end == std::string::npos) return "the end marker never came; " + std::to_string(got.size()) + " bytes arrived";
  return got.substr(begin + kBegin.size(), end - begin - kBegin.size());
}

// On a loaded machine a client falls behind: the output waits in the session's ring and is
// repaired from it, so nothing is dropped at the writer and no resync replaces the bytes. The
// attach client's pipe is left unread until the open client has most of the file, more than
// the ring keeps for a client: the client goes on taking the output while its reader pauses.
// The store is fed the same output, held back rather than dropped when it cannot keep up, so
// the session's history read back with `export` is whole too.
TEST_F(OutputStream, CatOfALargeFileReachesEveryAttachedClientAndTheHistoryByteForByte) {
  const std::string content = numbered_lines(kFileBytes);
  const std::string want = crypto::sha256_hex(crypto::as_bytes(content));
  const fs::path file = root_ / "content.txt", script = root_ / "cat.sh", err = root_ / "open.err";
  std::ofstream(file, std::ios::binary) << content;
  // The script waits for the clients to be attached before it prints.
  std::ofstream(script) << "#!/bin/sh\nsleep 2\nstty -opost -echo\nprintf 'OUTPUT-TEST-%s\\n' BEGIN\ncat '"
                        << file.string() << "'\nprintf 'OUTPUT-TEST-%s' END\nsleep 3600\n";
  fs::permissions(script, fs::perms::owner_all);

  Piped opened(client({kWendro.string(), "open", "--shell", script.string()}), err);
  ASSERT_GT(opened.pid, 0);
  std::smatch id;
  std::string opened_err;
  for (int i = 0; i < 200 && !std::regex_search(opened_err, id, std::regex("([0-9a-f]{8}-[0-9a-f-]{27})")); ++i) {
    std::this_thread::sleep_for(25ms);
    opened_err = slurp(err);
  }
  ASSERT_FALSE(id.empty()) << opened_err;
  const std::string session = id[1].str();
  Piped attached(client({kWendro.string(), "attach", session}), root_ / "attach.err");
  ASSERT_GT(attached.pid, 0);
  auto got = read_all_until({&opened, &attached}, kEnd, 180s, Hold{.held = 1, .ahead = 0, .lead = kPausedBytes});

  std::string exported;
  {
    Piped export_run(client({kWendro.string(), "export", session}), root_ / "export.err");
    exported = export_run.read_until(kEnd, 120s);
  }
  run(client({kWendro.string(), "kill", session}));

  const std::string log = losses(slurp(stderr_of(1)));
  const std::vector<std::pair<std::string, std::string>> readers = {
      {"wendro open", got[0]}, {"wendro attach", got[1]}, {"wendro export", exported}};
  for (const auto& [reader, bytes] : readers) {
    const std::string body = between_markers(bytes);
    EXPECT_EQ(body.size(), content.size()) << reader << ": " << body.substr(0, 200);
    EXPECT_EQ(crypto::sha256_hex(crypto::as_bytes(body)), want) << reader << "\n" << log;
  }
}

}  // namespace
}  // namespace wendro::integration
