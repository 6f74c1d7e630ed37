// Input and resize from the claim holder only, on records without processes: the refusals, the
// size rules and the markers they leave in the output.

#include <gtest/gtest.h>

#include <map>

#include "daemon/session_control/terminal_input.hpp"
#include "fixture.hpp"

namespace wendro::daemon::session_control {
namespace {

using testing::published;
using testing::texts;

class TerminalInput : public ::testing::Test, protected testing::ManagerFixture {
 protected:
  // A record claimed by connection "A" with the given mode.
  std::shared_ptr<session::Session> claimed(SessionMode mode) {
    return add(mode, [](session::SessionState& st) {
      st.claim_connection = "A";
      st.info.claim_id = "A";
      st.size = {80, 24};
      st.info.pty_cols = 80;
      st.info.pty_rows = 24;
    });
  }
  static std::string error(std::string_view message) {
    return R"({"type":"error","message":")" + std::string(message) + R"("})";
  }
};

TEST_F(TerminalInput, InputIsRefusedUnlessTheConnectionHoldsAFittingSession) {
  auto pty = claimed(SessionMode::Pty), sdk = claimed(SessionMode::Sdk), adopted = claimed(SessionMode::Adopted);
  const auto pty_id = pty->id().to_string(), sdk_id = sdk->id().to_string(), adopted_id = adopted->id().to_string();
  struct Case {
    const char* what;
    std::vector<ServerMessage> replies;
    std::string expected;
  };
  const Case cases[] = {
      {"bytes from a watcher", send_pty_input(*manager, pty->id(), "x", "B"), error("session is read-only for this connection")},
      {"bytes for an agent session", send_pty_input(*manager, sdk->id(), "x", "A"),
       error("session " + sdk_id + " is not a terminal session: attach to it to type input")},
      {"prompt from a watcher", send_input(*manager, sdk->id(), "hi", "B"), error("session is read-only for this connection")},
      {"prompt for a terminal", send_input(*manager, pty->id(), "hi", "A"),
       error("session " + pty_id + " is a terminal session: attach to it to type input")},
      {"prompt for an adopted process", send_input(*manager, adopted->id(), "hi", "A"),
       error("session " + adopted_id + " is an adopted process and takes no input")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(texts(c.replies), std::vector<std::string>{c.expected});
  }
  // An agent session refused terminal bytes stays as it was (not marked ended).
  sdk->with_state([](const session::SessionState& st) { EXPECT_FALSE(st.exited_at); });
  EXPECT_TRUE(published(*sdk).empty());
}

TEST_F(TerminalInput, BytesForASessionTheManagerNoLongerHasAnswerSessionLost) {
  const auto id = Uuid::v4();
  EXPECT_EQ(texts(send_pty_input(*manager, id, "x", "A")),
            std::vector<std::string>{R"({"type":"session_lost","session_id":")" + id.to_string() + R"(","node_id":null})"});
}

TEST_F(TerminalInput, ResizeFollowsTheClaimAndMarksTheOutput) {
  auto s = claimed(SessionMode::Sdk);  // no terminal: the size is only stored
  const auto request_id = Uuid::v4();
  auto updates = manager->updates().subscribe();
  auto result = [&](std::string_view status, std::uint16_t cols, std::uint16_t rows) {
    return R"({"type":"pty_resize_result","session_id":")" + s->id().to_string() + R"(","request_id":")" +
           request_id.to_string() + R"(","status":")" + std::string(status) + R"(","cols":)" + std::to_string(cols) +
           R"(,"rows":)" + std::to_string(rows) + R"(,"message":null})";
  };
  auto resize = [&](std::uint16_t cols, std::uint16_t rows, std::string connection) {
    return texts(handle_resize_pty(*manager, {.session_id = s->id(), .request_id = request_id, .rows = rows,
                                              .cols = cols, .connection_id = std::move(connection)}));
  };

  EXPECT_EQ(resize(100, 30, "B"), std::vector<std::string>{result("not_owner", 100, 30)});
  EXPECT_EQ(updates.try_recv().kind, decltype(updates.try_recv())::Kind::empty);

  EXPECT_EQ(resize(100, 30, "A"), std::vector<std::string>{result("applied", 100, 30)});
  auto update = updates.try_recv();
  ASSERT_TRUE(update.message);
  EXPECT_EQ(update.message->pty_cols, 100);
  EXPECT_EQ(update.message->pty_rows, 30);

  EXPECT_EQ(resize(100, 30, "A"), std::vector<std::string>{result("unchanged", 100, 30)});
  EXPECT_EQ(updates.try_recv().kind, decltype(updates.try_recv())::Kind::empty);
  // A record without a terminal gets no markers.
  EXPECT_TRUE(published(*s).empty());

  auto zero = resize(0, 30, "A");
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_NE(zero[0].find(R"("status":"failed")"), std::string::npos) << zero[0];
  EXPECT_NE(zero[0].find(R"("message":"PTY dimensions must be non-zero")"), std::string::npos) << zero[0];
}

TEST_F(TerminalInput, AnUnchangedSizeOfATerminalStillLeavesItsMarker) {
  // A terminal whose size already matches: no resize reaches the terminal, the marker is published.
  auto link = std::shared_ptr<pty_holder::LocalTerminal>();
  auto s = add(SessionMode::Pty, [&](session::SessionState& st) {
    st.claim_connection = "A";
    st.size = {80, 24};
    st.info.pty_cols = 80;
    st.info.pty_rows = 24;
    st.terminal = pty_holder::SessionTerminal(link);
  });
  const auto request_id = Uuid::v4();
  auto resized = resize_pty(*manager, {.session_id = s->id(), .request_id = request_id, .rows = 24, .cols = 80,
                                       .connection_id = "A"});
  ASSERT_TRUE(resized) << resized.error().to_string();
  EXPECT_EQ(resized->status, PtyResizeStatus::Unchanged);
  EXPECT_EQ(published(*s), std::vector<std::string>{"__WENDRO_RESIZE__:80x24@" + request_id.to_string()});
}

TEST_F(TerminalInput, ResizeOfAMissingSessionIsNotFoundThenUnknown) {
  const auto id = Uuid::v4();
  auto replies = texts(handle_resize_pty(*manager, {.session_id = id, .request_id = Uuid::v4(), .rows = 24, .cols = 80,
                                                    .connection_id = "A"}));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_NE(replies[0].find(R"("status":"not_found","cols":80,"rows":24,"message":"session )" + id.to_string() +
                            R"( not found")"),
            std::string::npos)
      << replies[0];
  EXPECT_EQ(replies[1], R"({"type":"session_unknown","session_id":")" + id.to_string() + R"("})");
}

// A cluster node whose replicated state knows the sessions in `owners`.
struct OwnerTable : session::SessionCluster {
  Uuid self = Uuid::v4();
  std::map<Uuid, Uuid> owners;
  Uuid local_node_id() const override { return self; }
  std::optional<Known> session_record(const Uuid& id) const override {
    auto it = owners.find(id);
    if (it == owners.end()) return std::nullopt;
    return Known{.owner = it->second};
  }
  void gossip(session::SessionMutation) override {}
};

// In a cluster, failed input tells a session nobody runs from one this node owns but lost.
TEST_F(TerminalInput, FailedInputInAClusterTellsAGoneSessionFromALostOne) {
  auto cluster = std::make_shared<OwnerTable>();
  manager->set_cluster(cluster);
  const auto gone = Uuid::v4(), lost = Uuid::v4();
  cluster->owners[lost] = cluster->self;
  const auto unknown = [](const Uuid& id) {
    return std::vector<std::string>{R"({"type":"session_unknown","session_id":")" + id.to_string() + R"("})"};
  };
  EXPECT_EQ(texts(send_pty_input(*manager, gone, "x", "A")), unknown(gone));
  EXPECT_EQ(texts(send_input(*manager, gone, "hi", "A")), unknown(gone));
  EXPECT_EQ(texts(send_pty_input(*manager, lost, "x", "A")),
            std::vector<std::string>{R"({"type":"session_lost","session_id":")" + lost.to_string() +
                                     R"(","node_id":")" + cluster->self.to_string() + R"("})"});
}

}  // namespace
}  // namespace wendro::daemon::session_control
