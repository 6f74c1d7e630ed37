// What a holder does with connections that do not speak its protocol: each one ends with its
// error in the holder's log (or the wrong-secret answer), and the holder keeps serving its
// session with bounded memory.
#include <sys/socket.h>

#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon/pty_holder/daemon_side/transport.hpp"
#include "holder_harness.hpp"
#include "util/platform/private_socket.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/file_text.hpp"

namespace wendro::daemon::pty_holder::testing {
namespace {
using ::testing::HasSubstr;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string u32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// Connects, writes the bytes, waits until the holder closes the connection (or 15 s pass).
bool holder_closes_after(const std::string& endpoint, const std::string& bytes) {
  auto fd = platform::connect_private(endpoint);
  if (!fd) return false;
  if (::send(fd->get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return false;
  ::shutdown(fd->get(), SHUT_WR);  // a truncated frame ends here
  struct timeval tv {15, 0};
  ::setsockopt(fd->get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd->get(), buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;  // reset: unread bytes were left
    if (n < 0) return false;
  }
}

std::size_t open_fds(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class BadInput : public HolderTest {
 protected:
  // The holder runs with its log on a file.
  TerminalStart logged_start(Collected& out) {
    auto start = fixture_start(out);
    auto wrapper = tmp_ / "holder.sh";
    std::ofstream(wrapper) << "#!/bin/sh\nWENDRO_HOLDER_LOG=debug exec " << kDaemon.string() << " \"$@\" 2>>" << log_.string() << "\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    start.holder_program = wrapper;
    return start;
  }
  bool log_shows(std::string_view text) {
    return static_cast<bool>(test_support::file_holds_within(log_, text, std::chrono::seconds(5)));
  }
  fs::path log_ = tmp_ / "holder.log";
};

TEST_F(BadInput, EveryBadConnectionEndsAndTheSessionIsStillServed) {
  Collected out;
  auto launched = launch(logged_start(out));
  ASSERT_TRUE(out.wait_for("ready"));
  const auto& endpoint = launched.record.endpoint;
  std::string hello = holder::encode_frame(
      holder::Hello{2, holder::HelloBody{launched.record.secret, "test", std::nullopt}});

  struct Case {
    const char* name;
    std::string bytes;
    std::string logged;
  } cases[] = {
      {"truncated frame", u32(10) + "\x10" "ab", "unexpected end of stream"},
      {"a 4 GiB frame length", u32(0xFFFFFFFF) + "x", "holder frame length 4294967295 out of range"},
      {"an empty frame", u32(0), "holder frame length 0 out of range"},
      {"an unknown frame kind", u32(1) + "\x07", "unknown holder frame kind 0x07"},
      {"garbage in a body", u32(3) + "\x12{x", "bad resize frame: "},
      {"an attached daemon's 4 GiB frame", hello + u32(0xFFFFFFFF), "holder frame length 4294967295 out of range"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(holder_closes_after(endpoint, c.bytes)) << c.name;
    EXPECT_TRUE(log_shows(c.logged)) << c.name << "\n" << slurp(log_);
  }
  auto wrong = run(connect_and_hello(endpoint, std::nullopt, std::string(64, '0'), std::nullopt));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "terminal holder refused: wrong attach secret");
  EXPECT_TRUE(log_shows("holder refused a daemon with the wrong secret"));
  EXPECT_THAT(slurp(log_), ::testing::Not(HasSubstr(launched.record.secret)));

  // A thousand connections opened and dropped.
  pid_t holder_pid = static_cast<pid_t>(launched.record.holder_pid);
  long before = rss_kib(holder_pid);
  std::size_t fds_before = open_fds(holder_pid);
  for (int i = 0; i < 1000; ++i) {
    auto fd = platform::connect_private(endpoint);
    ASSERT_TRUE(fd) << i << ": " << fd.error().to_string();
  }
  // The holder accepts in order: once it has closed one more connection, it has accepted all
  // of the dropped ones and accepts nothing more, so its descriptor count can only fall.
  ASSERT_TRUE(holder_closes_after(endpoint, ""));
  // Every dropped connection is closed on the holder's side too. Closing a thousand takes a
  // while on a loaded machine with sanitizers, so the wait is long but ends as soon as they are.
  EXPECT_TRUE(wendro::test_support::eventually([&] { return open_fds(holder_pid) <= fds_before; }, 30s,
                                               "the holder to close the dropped connections",
                                               [&] { return std::to_string(open_fds(holder_pid)) + " descriptors"; }));
  // Each was served and closed; the holder still answers at once.
  auto record = launched.record;
  record.source_offset = out.last_offset();
  launched.link.reset();
  Collected again;
  auto attached = reattach(record, again);
  ASSERT_TRUE(std::holds_alternative<Attached>(attached)) << std::get<Gone>(attached).reason;
  ASSERT_TRUE(std::get<Attached>(attached).link->send_input("echo still here\n"));
  EXPECT_TRUE(again.wait_for("still here\r\nstill here\r\n"));
  long after = rss_kib(holder_pid);
  // Generous: a sanitizer build keeps freed memory in quarantine for a while.
  EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " KiB after";
}

}  // namespace
}  // namespace wendro::daemon::pty_holder::testing
