// Finding the terminal-UI session of an agent by its tag: only live sessions, only the exact tag.

#include <gtest/gtest.h>

#include "daemon/session/agent_program/agent_tui_session.hpp"
#include "daemon/session/neighbours.hpp"

namespace wendro::daemon {
namespace {

TEST(AgentTuiSession, OnlyALiveSessionWithTheExactTag) {
  SessionManager sessions{std::make_shared<SessionCredentialIssuer>("t", "standalone"), Broadcast<json::Value>("events", 64)};
  const Uuid agent = Uuid::v4();
  const std::string tag = agent_tui_tag(agent);
  // Upper-casing changes the whole tag, so the near miss below puts the lower-case prefix back and
  // differs only in the letters of the id.
  std::string upper = tag;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto add = [&](std::vector<std::string> tags, bool exited) {
    session::SessionState state;
    state.info.id = Uuid::v4();
    state.info.tags = std::move(tags);
    if (exited) state.exited_at = std::chrono::steady_clock::now();
    auto s = std::make_shared<session::Session>(std::move(state));
    sessions.insert_session(s);
    return s->id();
  };
  EXPECT_EQ(find_agent_tui_session(sessions, agent), std::nullopt);
  // Carries the exact tag but has already exited, so it must not be found.
  add({tag}, true);
  // A live session with near misses only: "chat-tui:" is 9 characters, so substr(9) leaves the
  // upper-cased id, and the second tag has one character too many. Neither a case-blind nor a
  // prefix match may pass.
  add({"chat-tui:" + upper.substr(9), tag + "x", "other"}, false);
  EXPECT_EQ(find_agent_tui_session(sessions, agent), std::nullopt);
  // The tag stands second here, so looking at the first tag alone would miss it.
  const Uuid live = add({"x", tag}, false);
  EXPECT_EQ(find_agent_tui_session(sessions, agent), live);
  EXPECT_EQ(find_agent_tui_session(sessions, Uuid::v4()), std::nullopt);
}

}  // namespace
}  // namespace wendro::daemon
