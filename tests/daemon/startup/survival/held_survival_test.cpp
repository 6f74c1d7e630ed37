// Held terminal sessions outlive the real daemon killed with SIGKILL: twenty sessions count
// through their holders while the daemon is killed mid-stream and started again; every
// session is re-attached both times, and each session's stored output, once the counters are
// done, is exactly what its child wrote: no gap and no byte twice.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/terminal/held_create.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/term_fixture.hpp"
#include "util/platform/process/kill.hpp"

namespace wendro::daemon::process_test {
namespace {

constexpr int kSessions = 20;
constexpr int kTicks = 60000;

// What the fixture writes for "count N" from its first tick on, with the terminal's line ends.
std::string expected_counter() {
  std::string out;
  for (int i = 1; i <= kTicks; ++i) out += "tick " + std::to_string(i) + "\r\n";
  return out + "count done\r\n";
}

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string without_winch_lines(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(at, 6, "winch ") != 0) out.append(text, at, end - at);
    at = end;
  }
  return out;
}

class HeldSurvival : public DaemonProcess {
 protected:
  void SetUp() override {
    // Checkouts sharing one machine take turns: two runs at once would hold forty
    // sanitizer-built holders, more memory than such a machine has.
    machine_lock_ = ::open("/tmp/wendro-survival-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (machine_lock_ >= 0) (void)::flock(machine_lock_, LOCK_EX);
    DaemonProcess::SetUp();
    // Twenty sanitizer-built holders (and the daemons) would each keep a 256 MB quarantine of
    // freed output buffers; a small one keeps the test within a shared machine's memory.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    saved_asan_ = asan;
    ::setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("quarantine_size_mb=8").c_str(), 1);
  }
  void TearDown() override {
    if (saved_asan_.empty())
      ::unsetenv("ASAN_OPTIONS");
    else
      ::setenv("ASAN_OPTIONS", saved_asan_.c_str(), 1);
    DaemonProcess::TearDown();
    for (const auto& h : holders_) (void)platform::kill_process_if_same(static_cast<pid_t>(h.holder_pid), h.holder_started);
    if (machine_lock_ >= 0) ::close(machine_lock_);
  }

  // The first run: the sessions start as the daemon starts them, and the counters begin.
  std::vector<std::string> start_counting_sessions() {
    auto store = db::open_database(data_dir() / "data.sqlite3");
    EXPECT_TRUE(store) << store.error().to_string();
    db::DatabaseHandle db = std::move(*store);
    // The links' tasks run on a loop thread of their own, as in the daemon.
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread loop([&] { io.run(); });
    boost::asio::thread_pool blocking(3);
    std::vector<std::string> ids;
    {
      SessionManager sessions(std::make_shared<SessionCredentialIssuer>("t", "standalone"),
                              Broadcast<json::Value>("events", 64));
      for (int i = 0; i < kSessions; ++i) {
        session::HeldSessionStart start{.name = "counter " + std::to_string(i),
                                        .program = wendro::testing::term_fixture_path(),
                                        .working_dir = "/",
                                        .holders_dir = pty_holder::holders_dir(data_dir()),
                                        .holder_program = kDaemon};
        // A holder that is slow to come up on a loaded machine misses its launch deadline;
        // that is not what this test is about, so a launch is tried again.
        auto create = [&] {
          std::promise<Result<std::shared_ptr<session::Session>>> promise;
          auto created_future = promise.get_future();
          boost::asio::co_spawn(
              io,
              [&]() -> boost::asio::awaitable<void> {
                promise.set_value(co_await session::create_held_session(sessions, start, blocking, db));
              },
              boost::asio::detached);
          return created_future.get();
        };
        auto created = create();
        for (int attempt = 1; !created && attempt < 3; ++attempt) created = create();
        EXPECT_TRUE(created) << created.error().to_string();
        if (!created) break;
        ids.push_back((*created)->id().to_string());
      }
      holders_ = *db::load_pty_holders(*db);
      for (const auto& id : ids) {
        // Typed once the banner is there, so the counter's output follows it in every run.
        EXPECT_TRUE(test_support::eventually(
            [&] {
              auto s = sessions.find_session(*Uuid::parse(id));
              return s && s->output().output_seq->load() > 1;
            },
            5s, "the banner"));
        EXPECT_TRUE(sessions.send_pty_input(*Uuid::parse(id), "count " + std::to_string(kTicks) + "\r"));
      }
      std::this_thread::sleep_for(500ms);  // the holders' children start counting for real
    }  // this "daemon" goes away; its holders and their children keep running
    std::this_thread::sleep_for(200ms);  // the links' last frames go out
    work.reset();
    io.stop();
    loop.join();
    blocking.join();
    return ids;
  }

  std::map<std::string, std::string> stored_text(const std::vector<std::string>& ids) {
    auto store = db::open_database(data_dir() / "data.sqlite3");
    EXPECT_TRUE(store) << store.error().to_string();
    std::map<std::string, std::string> out;
    if (!store) return out;
    for (const auto& id : ids) {
      auto rows = db::load_session_output(**store, id, -1);
      EXPECT_TRUE(rows) << rows.error().to_string();
      std::string text;
      for (const auto& r : *rows)
        if (r.rfind("__WENDRO_RESIZE__:", 0) != 0) text += r;
      out[id] = std::move(text);
    }
    return out;
  }

  std::vector<db::PtyHolderRecord> holders_;
  std::string saved_asan_;
  int machine_lock_ = -1;
};

TEST_F(HeldSurvival, SessionsOutliveAKilledDaemonWithNoGapOrRepeat) {
  // A first start lays out the data folder and the store.
  auto first = start(0);
  ASSERT_TRUE(wait_for_log(0, "listening: ")) << slurp(stderr_of(0));
  ::kill(first, SIGTERM);
  ASSERT_EQ(wait_exit(first), 0) << slurp(stderr_of(0));

  auto ids = start_counting_sessions();
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kSessions));

  auto killed = start(1);
  ASSERT_TRUE(wait_for_log(1, "terminal sessions survived the restart", 120s)) << slurp(stderr_of(1));
  std::this_thread::sleep_for(1500ms);  // mid-stream: the counters are still running
  ::kill(killed, SIGKILL);
  ::waitpid(killed, nullptr, 0);
  EXPECT_EQ(occurrences(slurp(stderr_of(1)), "terminal session re-attached after restart"), static_cast<std::size_t>(kSessions));
  // Killed mid-stream: no counter had reached the store whole yet.
  for (const auto& [id, text] : stored_text(ids))
    EXPECT_FALSE(without_winch_lines(text).ends_with("count done\r\n")) << id << " was done before the kill";

  auto again = start(2);
  // The daemon serves before the re-attaches are through; a client that connects at once still
  // finds every held session in its first list.
  ASSERT_TRUE(wait_for_log(2, "listening: ", 120s)) << slurp(stderr_of(2));
  {
    wendro::testing::WsClient client(port_);
    ASSERT_TRUE(client.connected());
    client.send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"survival test"})");
    ASSERT_TRUE(client.next_of_type("auth_result", 120s));
    auto listed = client.next_of_type("session_list", 120s);
    ASSERT_TRUE(listed);
    for (const auto& id : ids) EXPECT_NE(listed->find(id), std::string::npos) << id << " missing from the first list";
  }
  ASSERT_TRUE(wait_for_log(2, "terminal sessions survived the restart", 120s)) << slurp(stderr_of(2));
  EXPECT_EQ(occurrences(slurp(stderr_of(2)), "terminal session re-attached after restart"), static_cast<std::size_t>(kSessions));

  // Everything reaches the store: a wake-up every 64 KiB, the rest at the 30-second tick.
  const auto want = expected_counter();
  auto complete = [&](const std::map<std::string, std::string>& stored) {
    return std::all_of(stored.begin(), stored.end(), [&](const auto& kv) { return without_winch_lines(kv.second).ends_with("count done\r\n"); });
  };
  std::map<std::string, std::string> stored;
  (void)test_support::eventually(
      [&] {
        stored = stored_text(ids);
        return complete(stored);
      },
      150s);  // what is missing is reported below, session by session
  ::kill(again, SIGTERM);
  EXPECT_EQ(wait_exit(again, 30s), 0);

  for (const auto& id : ids) {
    const auto& text = stored[id];
    auto first_tick = text.find("tick 1\r\n");
    ASSERT_NE(first_tick, std::string::npos) << id << ": " << text.substr(0, 200);
    // Before the counter: the banner and the typed command, once each.
    EXPECT_EQ(occurrences(text.substr(0, first_tick), "term_fixture ready"), 1u) << id;
    // The repaint nudge of each re-attach makes the fixture report its size once it is free.
    auto counter = without_winch_lines(text.substr(first_tick));
    if (counter != want) {
      // Name the first difference rather than printing 500 KB.
      std::size_t at = 0;
      while (at < counter.size() && at < want.size() && counter[at] == want[at]) ++at;
      ADD_FAILURE() << id << ": stored " << counter.size() << " bytes, want " << want.size() << "; first difference at "
                    << at << ": stored \"" << counter.substr(at > 40 ? at - 40 : 0, 80) << "\" want \""
                    << want.substr(at > 40 ? at - 40 : 0, 80) << "\"";
    }
  }
}

}  // namespace
}  // namespace wendro::daemon::process_test
