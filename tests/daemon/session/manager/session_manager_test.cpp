// The session manager's record map, the liveness check of recorded processes and the refusal of
// typed input to sessions that have no terminal.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "daemon/session/neighbours.hpp"
#include "daemon/session/lifecycle/process_liveness.hpp"
#include "daemon/session/session_manager.hpp"
#include "util/platform/process/kill.hpp"

namespace wendro::daemon {
namespace {

using session::Session;
using session::SessionState;

std::shared_ptr<Session> new_session(SessionMode mode, std::optional<std::string> name = std::nullopt) {
  SessionState state;
  state.info.id = Uuid::v4();
  state.info.mode = mode;
  state.info.name = std::move(name);
  return std::make_shared<Session>(std::move(state));
}

class Manager : public ::testing::Test {
 protected:
  SessionManager sessions_{std::make_shared<SessionCredentialIssuer>("t", "standalone"),
                           Broadcast<json::Value>("events", 64)};
};

TEST_F(Manager, InsertFindReplaceAndRemove) {
  auto a = new_session(SessionMode::Pty, "a");
  auto b = new_session(SessionMode::Sdk);
  EXPECT_EQ(sessions_.insert_session(a), nullptr);
  EXPECT_EQ(sessions_.insert_session(b), nullptr);
  EXPECT_EQ(sessions_.session_count(), 2u);
  EXPECT_EQ(sessions_.find_session(a->id()), a);

  // A record with the same id replaces the old one, which the caller gets back.
  SessionState again;
  again.info.id = a->id();
  auto a2 = std::make_shared<Session>(std::move(again));
  EXPECT_EQ(sessions_.insert_session(a2), a);
  EXPECT_EQ(sessions_.find_session(a->id()), a2);

  auto ids = sessions_.list_sessions();
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  EXPECT_EQ(sessions_.remove_session(b->id()), b);
  EXPECT_EQ(sessions_.remove_session(b->id()), nullptr);
  EXPECT_EQ(sessions_.find_session(b->id()), nullptr);
  EXPECT_EQ(sessions_.list_sessions(), std::vector<std::string>{a->id().to_string()});
}

TEST_F(Manager, InputToASessionWithoutTerminalIsRefusedAndLeavesItAlone) {
  for (auto mode : {SessionMode::Sdk, SessionMode::Adopted, SessionMode::Pty}) {
    auto s = new_session(mode);
    sessions_.insert_session(s);
    auto sent = sessions_.send_pty_input(s->id(), "ls\r");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().to_string(), "session " + s->id().to_string() + " has no terminal to type into");
    EXPECT_EQ(sessions_.find_session(s->id()), s);
    EXPECT_FALSE(s->with_state([](const SessionState& st) { return st.exited_at.has_value(); }));
  }
  auto unknown = Uuid::v4();
  auto sent = sessions_.send_pty_input(unknown, "x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "session " + unknown.to_string() + " not found");
}

TEST_F(Manager, InputReachesALocalTerminalQueueUntilItCloses) {
  auto s = new_session(SessionMode::Pty);
  auto queue = std::make_shared<BoundedQueue<std::string>>(1);
  s->with_state([&](SessionState& st) {
    st.terminal = std::make_shared<pty_holder::LocalTerminal>();
    st.local_input = queue;
  });
  sessions_.insert_session(s);
  ASSERT_TRUE(sessions_.send_pty_input(s->id(), "a"));
  auto full = sessions_.send_pty_input(s->id(), "b");
  ASSERT_FALSE(full);
  EXPECT_NE(full.error().to_string().find("backlogged"), std::string::npos);
  queue->close();
  auto gone = sessions_.send_pty_input(s->id(), "c");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().to_string().find("PTY writer is gone"), std::string::npos);
}

TEST(ProcessLiveness, NeedsTheRecordedStartTime) {
  auto self = ::getpid();
  auto started = platform::process_start_time(self);
  ASSERT_TRUE(started);
  EXPECT_TRUE(session::process_is_alive(self, started));
  EXPECT_TRUE(session::process_is_alive(self, std::nullopt));
  // The same pid with another start time is another process.
  EXPECT_FALSE(session::process_is_alive(self, *started + 1));
  EXPECT_FALSE(session::process_is_alive(0, std::nullopt));
  EXPECT_FALSE(session::process_is_alive(-1, std::nullopt));
}

TEST(ProcessLiveness, EndedChildrenAreNotAlive) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Not yet waited for: a zombie has ended all the same.
  for (int i = 0; i < 200; ++i) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) == 0) break;
  }
  EXPECT_FALSE(session::process_is_alive(child, std::nullopt));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(session::process_is_alive(child, std::nullopt));
}

}  // namespace
}  // namespace wendro::daemon
