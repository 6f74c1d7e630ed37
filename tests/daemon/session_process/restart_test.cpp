// Restarting a terminal's program in place, held and direct: the same session (id, stream,
// subscribers) runs the recorded command again after a mode-reset banner; a held terminal keeps
// its generation, a direct one moves it on and ignores its old child's end; a reported stall
// is cleared and announced once. Sessions that cannot restart are refused with their reason.

#include <gtest/gtest.h>

#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/access.hpp"
#include "daemon/session/lifecycle/create.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/session/side_tables.hpp"
#include "daemon/session_process/restart.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "tests/daemon/pty_holder/holder_harness.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::daemon::session_process {
namespace {

using namespace std::chrono_literals;
namespace ph = pty_holder::testing;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return static_cast<bool>(test_support::eventually(done, limit));
}

std::string text_of(const session::Session& s) {
  std::lock_guard lock(s.output().ring->mutex);
  std::string t;
  for (const auto& c : s.output().ring->ring.frames) t += c.data;
  return t;
}

std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class Restart : public ph::HolderTest, public ::testing::WithParamInterface<bool> {
 protected:
  Restart() {
    session::SessionSettings settings{.db = db_, .holders_dir = pty_holder::holders_dir(tmp_.path()), .holder_program = ph::kDaemon};
    manager_ = std::make_unique<SessionManager>(std::make_shared<SessionCredentialIssuer>("t", "standalone"),
                                                Broadcast<json::Value>("events", 64), std::move(settings));
    manager_->use_holders = GetParam();
  }
  ~Restart() override {
    for (auto id : created_) run(kill(id));
  }
  boost::asio::awaitable<bool> kill(Uuid id) {
    co_await session::kill_local_session(*manager_, id, blocking_, db_);
    co_return true;
  }
  std::shared_ptr<session::Session> create() {
    session::CreateSessionRequest req{.working_dir = "/", .command = wendro::testing::term_fixture_path()};
    auto info = run(session::create_plain_session(*manager_, req, blocking_));
    EXPECT_TRUE(info) << info.error().to_string();
    if (!info) throw std::runtime_error("create failed");
    created_.push_back(info->id);
    const auto holders = *db::load_pty_holders(*db_);
    for (const auto& h : holders)
      launched_.push_back({.holder_pid = h.holder_pid, .holder_started = h.holder_started});
    auto s = manager_->find_session(info->id);
    EXPECT_TRUE(wait_until([&] { return text_of(*s).find("ready") != std::string::npos; })) << text_of(*s);
    return s;
  }
  Result<void> restart(Uuid id) { return run(restart_terminal_process(*manager_, id, blocking_)); }

  db::testing::TempDir store_dir_;
  db::DatabaseHandle db_ = *db::testing::open_fresh_store(store_dir_.file("store.sqlite3"));
  std::unique_ptr<SessionManager> manager_;
  std::vector<Uuid> created_;
};

TEST_P(Restart, TheSameSessionRunsItsCommandAgainAfterTheBanner) {
  auto s = create();
  const auto id = s->id();
  const auto pid_before = s->with_state([](session::SessionState& st) { return st.generation; });
  auto updates = manager_->updates().subscribe();
  ASSERT_TRUE(restart(id));
  ASSERT_TRUE(wait_until([&] { return count(text_of(*s), "term_fixture ready") == 2; })) << text_of(*s);
  const auto text = text_of(*s);
  const auto banner = text.find(kRestartBanner);
  ASSERT_NE(banner, std::string::npos);
  EXPECT_LT(banner, text.rfind("term_fixture ready")) << "the banner comes before the new program's output";
  EXPECT_EQ(kRestartBanner.size(), 68u);
  EXPECT_EQ(s->with_state([](session::SessionState& st) { return st.generation; }), pid_before + (GetParam() ? 0 : 1));
  EXPECT_EQ(updates.try_recv().kind, Broadcast<SessionInfo>::Received::Kind::empty) << "no stall, nothing announced";

  // The new program takes input, and the old one's end did not end the session.
  ASSERT_TRUE(manager_->send_pty_input(id, "echo after-restart\r"));
  EXPECT_TRUE(wait_until([&] { return text_of(*s).find("after-restart\r\n") != std::string::npos; }));
  // The old program's end reaches the session from a real process's exit, and nothing announces
  // that it was ignored: it is given real time to arrive.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(manager_->session_is_live(id));
  EXPECT_FALSE(s->with_state([](session::SessionState& st) { return st.exited_at.has_value(); }));
}

TEST_P(Restart, AReportedStallIsClearedAndAnnouncedOnce) {
  auto s = create();
  s->with_state([](session::SessionState& st) { st.info.stall = SessionStall{.unanswered_inputs = 2}; });
  auto updates = manager_->updates().subscribe();
  ASSERT_TRUE(restart(s->id()));
  EXPECT_FALSE(s->info().stall);
  auto first = updates.try_recv();
  ASSERT_EQ(first.kind, Broadcast<SessionInfo>::Received::Kind::message);
  EXPECT_FALSE(first.message->stall);
  EXPECT_EQ(updates.try_recv().kind, Broadcast<SessionInfo>::Received::Kind::empty);
}

TEST_P(Restart, SessionsThatCannotRestartAreRefusedWithTheirReason) {
  auto live = create();
  const auto ended = create();
  ended->with_state([](session::SessionState& st) { st.exited_at = std::chrono::steady_clock::now(); });
  const auto unknown_command = create();
  manager_->side_tables().spawn_specs.erase(unknown_command->id());

  auto record = [&](SessionMode mode, bool local) {
    session::SessionState st;
    const Uuid id = Uuid::v4();
    st.info.id = id;
    st.info.mode = mode;
    st.local = local;
    manager_->insert_session(std::make_shared<session::Session>(std::move(st)));
    return id;
  };
  struct Case {
    const char* name;
    Uuid id;
    std::string expected;
  };
  const Uuid gone = Uuid::v4();
  std::vector<Case> cases{
      {"unknown", gone, "session {} not found"},
      {"adopted", record(SessionMode::Adopted, true), "session {} is not a terminal"},
      {"agent", record(SessionMode::Sdk, true), "session {} is not a terminal"},
      {"mirror", record(SessionMode::Pty, false), "session {} runs on another node"},
      {"no terminal", record(SessionMode::Pty, true), "session {} has no running process"},
      {"ended", ended->id(), "session {} has already ended"},
      {"no recorded command", unknown_command->id(), std::string(kUnknownCommand)},
  };
  for (const auto& c : cases) {
    auto r = restart(c.id);
    ASSERT_FALSE(r) << c.name;
    std::string expected = c.expected;
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, c.id.to_string());
    EXPECT_EQ(r.error().to_string(), expected) << c.name;
  }
  EXPECT_EQ(count(text_of(*unknown_command), std::string(kRestartBanner)), 0u) << "a refusal writes nothing";
  EXPECT_TRUE(manager_->session_is_live(live->id()));
}

INSTANTIATE_TEST_SUITE_P(HeldAndDirect, Restart, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Held" : "Direct"; });

}  // namespace
}  // namespace wendro::daemon::session_process
