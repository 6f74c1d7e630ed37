// What a session credential's connection is sent unasked is held to its account's sessions and
// agents, as the listing requests are.

#include "daemon/auth/credential_frames.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon {
namespace {

// What the daemon sends unasked is held to the same sessions as the listing request.
TEST(AccountRules, FramesBoundForASessionCredentialCarryOnlyItsAccountsSessions) {
  const std::string alices = R"({"id":"a","run_as_user":"alice","command":"sh"})";
  const std::string roots = R"({"id":"r","run_as_user":null,"command":"sh -c secret"})";
  const std::string bobs = R"({"id":"b","run_as_user":"bob"})";
  struct Case {
    const char* name;
    std::string frame;
    std::optional<std::string> for_alice;
  };
  const Case cases[] = {
      {"the list keeps alice's", R"({"type":"session_list","sessions":[)" + alices + "," + roots + "," + bobs + "]}",
       R"({"type":"session_list","sessions":[)" + alices + "]}"},
      {"an empty list", R"({"type":"session_list","sessions":[]})", R"({"type":"session_list","sessions":[]})"},
      {"alice's new session", R"({"type":"session_created","session":)" + alices + "}",
       R"({"type":"session_created","session":)" + alices + "}"},
      {"root's new session", R"({"type":"session_created","session":)" + roots + "}", std::nullopt},
      {"bob's changed session", R"({"type":"session_updated","session":)" + bobs + "}", std::nullopt},
      {"a change without its record", R"({"type":"session_updated"})", std::nullopt},
      {"another kind that names a session list", R"({"type":"error","message":"\"session_list\""})",
       R"({"type":"error","message":"\"session_list\""})"},
      {"not JSON", "session_list", "session_list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_frame_for_account(c.frame, "alice", "root"), c.for_alice);
  }
  // The daemon's own account holds the sessions that name none.
  EXPECT_EQ(session_frame_for_account(R"({"type":"session_created","session":)" + roots + "}", "root", "root"),
            R"({"type":"session_created","session":)" + roots + "}");
}

const std::string kAlicesAgent = "00000000-0000-4000-8000-0000000000a1";
const std::string kRootsAgent = "00000000-0000-4000-8000-0000000000b2";
const std::string kGoneAgent = "00000000-0000-4000-8000-0000000000c3";

TEST(CredentialFrameScope, AgentsOfAnotherAccountAreHeldBack) {
  int lookups = 0;
  CredentialFrameScope scope("alice", "root", [&](const Uuid& id) -> std::optional<std::optional<std::string>> {
    ++lookups;
    if (id.to_string() == kAlicesAgent) return std::optional<std::string>("alice");
    if (id.to_string() == kRootsAgent) return std::optional<std::string>();  // the daemon's own
    return std::nullopt;
  });
  auto record = [](const std::string& id) { return R"({"id":")" + id + R"(","title":"t"})"; };
  struct Case {
    const char* name;
    std::string frame;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"the list keeps alice's", R"({"type":"agent_list","agents":[)" + record(kAlicesAgent) + "," + record(kRootsAgent) +
                                     "," + record(kGoneAgent) + "]}",
       R"({"type":"agent_list","agents":[)" + record(kAlicesAgent) + "]}"},
      {"alice's transcript", R"({"type":"agent_history","agent":)" + record(kAlicesAgent) + R"(,"entries":[]})",
       R"({"type":"agent_history","agent":)" + record(kAlicesAgent) + R"(,"entries":[]})"},
      {"root's transcript", R"({"type":"agent_history","agent":)" + record(kRootsAgent) + R"(,"entries":[]})",
       std::nullopt},
      {"root's transcript line", R"({"type":"agent_delta","agent_id":")" + kRootsAgent + R"(","line":"secret"})",
       std::nullopt},
      {"alice's transcript line", R"({"type":"agent_delta","agent_id":")" + kAlicesAgent + R"(","line":"hi"})",
       R"({"type":"agent_delta","agent_id":")" + kAlicesAgent + R"(","line":"hi"})"},
      {"an agent nobody knows", R"({"type":"agent_deleted","agent_id":")" + kGoneAgent + R"("})", std::nullopt},
      {"an id that is no id", R"({"type":"agent_idle","agent_id":"x"})", std::nullopt},
      {"a reply of another kind that names an agent", R"({"type":"error","message":"agent_id"})",
       R"({"type":"error","message":"agent_id"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scope.filter(c.frame), c.sent);
  }
  EXPECT_EQ(lookups, 4) << "a known agent is looked up once; an unknown one each time";
  // Sessions go through the same scope.
  EXPECT_EQ(scope.filter(R"({"type":"session_created","session":{"id":"r","run_as_user":null}})"), std::nullopt);
}

}  // namespace
}  // namespace wendro::daemon
