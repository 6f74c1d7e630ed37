// A fast producer in a held terminal session reaches an attached `wendro` byte for byte: `cat`
// of a generated file of some tens of megabytes, with output post-processing off so that the
// bytes the client writes are the file's own, compared by SHA-256. The client's standard output
// is a pipe read as fast as it comes.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/integration/cli_process.hpp"
#include "util/crypto/hash.hpp"

namespace wendro::integration {
namespace {

using namespace std::chrono_literals;
using daemon::process_test::slurp;

constexpr std::size_t kFileBytes = 24u << 20;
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

// On a loaded machine the client falls behind: the output waits in the session's ring and is
// repaired from it, so nothing is dropped at the writer and no resync replaces the bytes.
TEST_F(OutputStream, CatOfALargeFileReachesTheAttachedClientByteForByte) {
  const std::string content = numbered_lines(kFileBytes);
  const fs::path file = root_ / "content.txt", script = root_ / "cat.sh", err = root_ / "open.err";
  std::ofstream(file, std::ios::binary) << content;
  // The script waits for the client to be attached before it prints.
  std::ofstream(script) << "#!/bin/sh\nsleep 1\nstty -opost -echo\nprintf 'OUTPUT-TEST-%s\\n' BEGIN\ncat '"
                        << file.string() << "'\nprintf 'OUTPUT-TEST-%s' END\nsleep 3600\n";
  fs::permissions(script, fs::perms::owner_all);

  std::string got;
  {
    Piped opened(client({kWendro.string(), "open", "--shell", script.string()}), err);
    ASSERT_GT(opened.pid, 0);
    got = opened.read_until(kEnd, 180s);
  }
  std::smatch id;
  const std::string opened_err = slurp(err);
  ASSERT_TRUE(std::regex_search(opened_err, id, std::regex("([0-9a-f]{8}-[0-9a-f-]{27})"))) << opened_err;
  run(client({kWendro.string(), "kill", id[1].str()}));

  const auto begin = got.find(kBegin);
  const auto end = got.rfind(kEnd);
  ASSERT_NE(begin, std::string::npos) << got.substr(0, 2000);
  ASSERT_NE(end, std::string::npos) << "the end marker never came; " << got.size() << " bytes arrived";
  const std::string_view body = std::string_view(got).substr(begin + kBegin.size(), end - begin - kBegin.size());
  EXPECT_EQ(body.size(), content.size());
  EXPECT_EQ(crypto::sha256_hex(crypto::as_bytes(body)), crypto::sha256_hex(crypto::as_bytes(content)))
      << losses(slurp(stderr_of(1)));
}

}  // namespace
}  // namespace wendro::integration
