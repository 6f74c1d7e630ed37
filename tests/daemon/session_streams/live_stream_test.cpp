// A session's output over a real daemon's client port, read with the session probe: live
// output in binary output frames after an attach, `resync_required` for a resume from before
// the restart and for a resume gap larger than a terminal's replay budget, the full replay from
// the boundary it named, and the earlier lines through the history request.

#include <signal.h>

#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/terminal/held_create.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/term_fixture.hpp"
#include "tests/support/unserved_kinds.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::process_test {
namespace {

const fs::path kProbe = fs::path(WENDRO_TEST_BINARY_DIR) / "tools" / "session_probe";

// A line every 100 ms, and every tenth line a burst of 70,000 bytes: more than a terminal's
// replay budget.
constexpr std::string_view kScript =
    "i=0; while :; do i=$((i+1)); echo \"line $i\"; "
    "if [ $((i % 10)) -eq 0 ]; then head -c 70000 /dev/zero | tr '\\0' x; echo; fi; sleep 0.1; done";

struct ProbeRun {
  int status = -1;
  std::string out, err;
  // The seqs of the output frames, in arrival order.
  std::vector<std::uint64_t> seqs() const {
    std::vector<std::uint64_t> v;
    static const std::regex re("output seq=([0-9]+) bytes=");
    for (std::sregex_iterator it(err.begin(), err.end(), re), end; it != end; ++it) v.push_back(std::stoull((*it)[1]));
    return v;
  }
  std::optional<std::uint64_t> resync_seq() const {
    static const std::regex re(R"re("type":"resync_required","session_id":"[^"]+","last_seq":([0-9]+))re");
    std::smatch m;
    if (!std::regex_search(err, m, re)) return std::nullopt;
    return std::stoull(m[1]);
  }
};

class LiveStreams : public DaemonProcess {
 protected:
  std::unique_ptr<wendro::testing::WsClient> authenticated() {
    auto c = std::make_unique<wendro::testing::WsClient>(port_);
    if (!c->connected()) {
      ADD_FAILURE() << "cannot connect to the daemon";
      return nullptr;
    }
    c->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"live streams"})");
    EXPECT_TRUE(next_of(*c, "auth_result"));
    return c;
  }
  // The next text message of the kind (any kind for ""), skipping the others.
  static std::optional<std::string> next_of(wendro::testing::WsClient& c, const std::string& kind) {
    for (;;) {
      auto t = c.next_text(15s);
      if (!t) return std::nullopt;
      if (kind.empty() ? !t->starts_with(R"({"type":"session_list")") && !t->starts_with(R"({"type":"feature_flags")")
                       : t->starts_with(R"({"type":")" + kind + R"(")"))
        return t;
    }
  }

  // Runs the probe with the daemon's address and token before the arguments.
  ProbeRun probe(const std::string& args) {
    const auto out = root_ / "probe.out", err = root_ / "probe.err";
    std::string cmd = kProbe.string() + " --url ws://127.0.0.1:" + std::to_string(port_) + "/ws --token " + kToken +
                      " " + args + " >" + out.string() + " 2>" + err.string();
    ProbeRun run;
    int raw = std::system(cmd.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
  }

  // Held terminal sessions made while the daemon is stopped, as a daemon would make them; the
  // daemon then started re-attaches them. Their ids, in order.
  std::vector<std::string> serve_held(const std::vector<std::pair<std::string, std::vector<std::string>>>& programs) {
    auto first = start(0);
    EXPECT_TRUE(wait_for_log(0, "listening: ")) << slurp(stderr_of(0));
    ::kill(first, SIGTERM);
    EXPECT_EQ(wait_exit(first), 0);
    std::vector<std::string> ids;
    for (const auto& [program, args] : programs) ids.push_back(create_held_session(program, args));
    daemon_ = start(1);
    EXPECT_TRUE(wait_for_log(1, "terminal sessions survived the restart", 60s)) << slurp(stderr_of(1));
    EXPECT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
    return ids;
  }
  // A daemon started afresh, and a terminal session opened on it with a real request over its
  // client port (its connection stays open); the session's id.
  std::string serve_opened(const std::string& command, const std::string& args_json) {
    daemon_ = start(0);
    EXPECT_TRUE(wait_for_log(0, "listening: ")) << slurp(stderr_of(0));
    opener_ = authenticated();
    if (!opener_) return {};
    opener_->send_text(R"({"type":"open_terminal","working_dir":"/","command":")" + command + R"(","args":)" + args_json +
                       "}");
    auto opened = next_of(*opener_, "terminal_opened");
    EXPECT_TRUE(opened);
    if (!opened) return {};
    auto doc = json::parse(*opened);
    const json::Value* session = doc ? doc->find("session") : nullptr;
    const json::Value* id = session ? session->find("id") : nullptr;
    return id && id->is_string() ? id->as_string() : std::string();
  }
  void stop_daemon() {
    ::kill(daemon_, SIGTERM);
    EXPECT_EQ(wait_exit(daemon_, 30s), 0);
  }

  std::string create_held_session(const std::string& program, const std::vector<std::string>& args) {
    auto store = db::open_database(data_dir() / "data.sqlite3");
    EXPECT_TRUE(store) << store.error().to_string();
    if (!store) return {};
    db::DatabaseHandle db = std::move(*store);
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread loop([&] { io.run(); });
    boost::asio::thread_pool blocking(2);
    std::string id;
    {
      SessionManager sessions(std::make_shared<SessionCredentialIssuer>("t", "standalone"),
                              Broadcast<json::Value>("events", 64));
      session::HeldSessionStart start{.name = "streams",
                                      .program = program,
                                      .args = args,
                                      .working_dir = "/",
                                      .holders_dir = pty_holder::holders_dir(data_dir()),
                                      .holder_program = kDaemon};
      std::promise<Result<std::shared_ptr<session::Session>>> promise;
      auto created = promise.get_future();
      boost::asio::co_spawn(
          io,
          [&]() -> boost::asio::awaitable<void> {
            promise.set_value(co_await session::create_held_session(sessions, start, blocking, db));
          },
          boost::asio::detached);
      auto session = created.get();
      EXPECT_TRUE(session) << session.error().to_string();
      if (session) id = (*session)->id().to_string();
      std::this_thread::sleep_for(300ms);  // the holder process takes the terminal's first output
    }
    std::this_thread::sleep_for(200ms);  // the holders persist what they hold before this daemon's loop stops
    work.reset();
    io.stop();
    loop.join();
    blocking.join();
    return id;
  }

  pid_t daemon_ = -1;
  std::unique_ptr<wendro::testing::WsClient> opener_;
};

TEST_F(LiveStreams, AttachResumeResyncAndHistoryOverTheClientPort) {
  const std::string id = serve_held({{"/bin/sh", {"-c", std::string(kScript)}}}).at(0);
  ASSERT_FALSE(id.empty());

  // Live output arrives in binary output frames.
  auto attached = probe("attach " + id + " --until 'line ' --timeout 15000");
  ASSERT_EQ(attached.status, 0) << attached.err << slurp(stderr_of(1));
  EXPECT_NE(attached.out.find("line "), std::string::npos);
  EXPECT_NE(attached.err.find(R"(message: {"type":"attached","session_id":")" + id), std::string::npos) << attached.err;
  auto seqs = attached.seqs();
  ASSERT_FALSE(seqs.empty()) << attached.err;
  const std::uint64_t seen = seqs.back();

  // Sequence numbers before the restart are older than the ring.
  auto old = probe("subscribe " + id + " --from 1");
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_TRUE(old.resync_seq()) << old.err;
  EXPECT_TRUE(old.seqs().empty()) << old.err;

  // A burst later the gap is over the budget; the boundary it names is then replayed in full.
  ProbeRun gap;
  test_support::eventually(
      [&] {
        gap = probe("subscribe " + id + " --from " + std::to_string(seen));
        return gap.resync_seq().has_value();
      },
      30s);
  auto boundary = gap.resync_seq();
  ASSERT_TRUE(boundary) << gap.err;
  EXPECT_TRUE(gap.seqs().empty()) << gap.err;
  std::this_thread::sleep_for(1500ms);  // the script's real output moves the ring past the boundary
  auto replay = probe("subscribe " + id + " --from " + std::to_string(*boundary) + " --timeout 2000");
  EXPECT_FALSE(replay.resync_seq()) << replay.err;
  auto replayed = replay.seqs();
  ASSERT_FALSE(replayed.empty()) << replay.err;
  // The writer joins queued chunks into one frame named by the last chunk's seq.
  EXPECT_GT(replayed.front(), *boundary);
  EXPECT_GT(replay.out.size(), 65536u) << "the replay from the boundary is not capped";
  for (std::size_t i = 1; i < replayed.size(); ++i) EXPECT_GT(replayed[i], replayed[i - 1]) << "no repeat";

  // The history request over the same link returns the earlier lines.
  auto history = probe("history " + id + " --limit 2000");
  ASSERT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.out.find("line 1\r\n"), std::string::npos) << history.out.substr(0, 500);

  stop_daemon();
}

// Claiming and typing are served by the terminal input requests; until this build serves them
// the test says so and skips.
TEST_F(LiveStreams, TypedInputEchoesToTheAttachedProbe) {
  const std::string id = serve_held({{wendro::testing::term_fixture_path(), {}}}).at(0);
  ASSERT_FALSE(id.empty());
  // "hex" writes the bytes it spells, so the awaited text is the program's answer, not the echo.
  auto typed = probe("attach+claim " + id + " --type 'hex 68656c6c6f21\\r' --until 'hello!' --timeout 15000");
  if (typed.err.find("claim_session is not served by this build") != std::string::npos &&
      test_support::listed_as_unserved("claim_session")) {
    stop_daemon();
    GTEST_SKIP() << "claim_session is not served by this build";
  }
  EXPECT_EQ(typed.status, 0) << typed.err;
  EXPECT_NE(typed.out.find("hello!"), std::string::npos) << typed.out;
  stop_daemon();
}

// Killing a session reaches every connection that streams it. The session is opened over the
// client port, as a client opens it.
TEST_F(LiveStreams, AKilledSessionsSubscribersAreTold) {
  const std::string id = serve_opened("/bin/sh", R"(["-c","while :; do echo tick; sleep 0.2; done"])");
  ASSERT_FALSE(id.empty());
  auto watcher = authenticated();
  ASSERT_TRUE(watcher);
  watcher->send_text(R"({"type":"attach","session_id":")" + id + R"("})");
  ASSERT_TRUE(next_of(*watcher, "attached"));
  auto killer = authenticated();
  ASSERT_TRUE(killer);
  killer->send_text(R"({"type":"kill_session","session_id":")" + id + R"("})");
  auto answer = next_of(*killer, "");
  ASSERT_TRUE(answer);
  if (answer->find("kill_session is not served by this build") != std::string::npos &&
      test_support::listed_as_unserved("kill_session")) {
    stop_daemon();
    GTEST_SKIP() << "kill_session is not served by this build";
  }
  auto told = next_of(*watcher, "session_killed");
  ASSERT_TRUE(told);
  EXPECT_EQ(*told, R"({"type":"session_killed","session_id":")" + id + R"("})");
  stop_daemon();
}

}  // namespace
}  // namespace wendro::daemon::process_test
