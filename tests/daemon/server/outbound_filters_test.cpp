// What a team member's and a factory share's connection may be sent: frames pass, come back
// re-encoded without foreign entries, or are withheld, and the member's scope follows what it
// was shown.
#include <gtest/gtest.h>

#include "daemon/server/ws/client/member_frames.hpp"
#include "daemon/server/ws/client/share_frames.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::server {
namespace {

// Stands in for an empty result of the filters, so one string comparison covers both outcomes. It
// is not valid JSON, so no frame expected to pass can be mistaken for it.
constexpr const char* kWithheld = "<withheld>";

// Each test gets a fresh fixture and so a fresh scope_. Within a test, every sent() call goes
// through that one scope, so what an earlier frame showed or removed decides how later ones fare.
class MemberFrames : public ::testing::Test {
 protected:
  // The text sent for the frame, or kWithheld.
  std::string sent(const std::string& frame) { return member_frame_text(frame, scope_).value_or(kWithheld); }
  // `extra` is spliced in right after the account's closing quote, so it must bring its own
  // leading comma. Nothing is escaped.
  static std::string session(const std::string& id, const std::string& user, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","run_as_user":")" + user + "\"" + extra + "}";
  }
  // Comparisons are on exact text, so the key order and spacing built here must match what the
  // filter re-encodes.
  static std::string list(const std::vector<std::string>& sessions) {
    std::string out = R"({"type":"session_list","sessions":[)";
    for (std::size_t i = 0; i < sessions.size(); ++i) out += (i ? "," : "") + sessions[i];
    return out + "]}";
  }
  static std::string attached(const std::string& id) { return R"({"type":"attached","session_id":")" + id + R"("})"; }
  MemberFrameScope scope_{{"alice"}, std::nullopt};
};

TEST_F(MemberFrames, FramesByKind) {
  struct Case {
    const char* frame;
    const char* expected;  // kWithheld, or the text sent
  };
  // In the longer usage_stats row only " Alice " stays: "bob" is another account, and the last
  // entry, though alice's, carries a node_id. A node_id on the frame itself withholds the whole
  // os_user_list.
  const std::vector<Case> cases{
      {R"({"type":"error","message":"x"})", R"({"type":"error","message":"x"})"},
      {R"({"type":"members","members":[]})", R"({"type":"members","members":[]})"},
      {"not json", kWithheld},
      {R"({"message":"no type"})", kWithheld},
      {R"({"type":"Error","message":"kinds compare exactly"})", kWithheld},
      {R"({"type":"no_such_kind"})", kWithheld},
      {R"({"type":"usage_stats","rows":[]})", kWithheld},
      {R"({"type":"usage_stats","rows":[{"account":" Alice "},{"account":"bob"},{"account":"alice","node_id":"n"}],"activity":[]})",
       R"({"type":"usage_stats","rows":[{"account":" Alice "}],"activity":[]})"},
      {R"({"type":"os_user_list","users":[{"username":"ALICE"},{"username":"bob"}]})",
       R"({"type":"os_user_list","users":[{"username":"ALICE"}]})"},
      {R"({"type":"os_user_list","node_id":"n","users":[]})", kWithheld},
      {R"({"type":"agent_delta","agent_id":"never-shown"})", kWithheld},
      {R"({"type":"task_deleted","task_id":"never-shown"})", kWithheld},
  };
  for (const auto& c : cases) EXPECT_EQ(sent(c.frame), c.expected) << c.frame;
}

TEST_F(MemberFrames, ASessionListKeepsTheMembersSessionsAndTheirEventsAlone) {
  // Of three sessions one is left: "a" matches despite spaces and case and keeps its spelling, "b"
  // is bob's, "c" carries a node_id.
  EXPECT_EQ(sent(list({session("a", "  ALICE "), session("b", "bob"), session("c", "alice", R"(,"node_id":"n")")})),
            list({session("a", "  ALICE ")}));
  // An attached frame names no account, so it passes only because the list above made "a" known.
  EXPECT_EQ(sent(attached("a")), attached("a"));
  EXPECT_EQ(sent(attached("b")), kWithheld);
  EXPECT_EQ(sent(attached("c")), kWithheld) << "a node outside a cluster shows no record of another node";

  // Moved to another account: dropped from the scope, its events withheld from then on.
  EXPECT_EQ(sent(R"({"type":"session_updated","session":)" + session("a", "bob") + "}"), kWithheld);
  // The same frame passed earlier: the withheld update still changed the scope.
  EXPECT_EQ(sent(attached("a")), kWithheld);

  // A session created for the member becomes known; its kill passes once.
  const std::string created = R"({"type":"session_created","session":)" + session("d", "alice") + "}";
  EXPECT_EQ(sent(created), created);
  const std::string killed = R"({"type":"session_killed","session_id":"d"})";
  EXPECT_EQ(sent(killed), killed);
  // The first kill took "d" out of the scope, so a repeat counts as unknown.
  EXPECT_EQ(sent(killed), kWithheld);
}

TEST_F(MemberFrames, AnUnnamedKindIsLoggedWhenWithheld) {
  // Must exist before the frame is sent, or the log line would be missed.
  log::Capture capture;
  EXPECT_EQ(sent(R"({"type":"team_updated"})"), kWithheld);
  EXPECT_NE(capture.text().find("frame withheld from a team member connection"), std::string::npos) << capture.text();
}

TEST(ShareFrames, AnswersTheShareMayCarryPassAndTheRestAreRefused) {
  const std::string refusal = R"({"type":"error","message":"the owner's node cannot send that answer to a share"})";
  struct Case {
    // Strings rather than the literals used above, since `refusal` is built at run time.
    std::string frame;
    std::string expected;
  };
  // Among the rows that don't pass, a request_id key, even a null one or one without a type,
  // brings the refusal; the rest are dropped silently.
  const std::vector<Case> cases{
      {R"({"type":"keepalive_ack"})", R"({"type":"keepalive_ack"})"},
      {R"({"type":"factory_error","request_id":"r","message":"m"})", R"({"type":"factory_error","request_id":"r","message":"m"})"},
      {R"({"type":"session_list","sessions":[]})", kWithheld},
      {R"({"type":"factory_repos","request_id":"r","account_id":"a"})", refusal},
      {R"({"type":"factory_share_joined","request_id":null})", refusal},
      {R"({"type":"factory_card_entry_added","entry":{}})", kWithheld},
      {R"({"request_id":"r"})", refusal},
      {"not json", kWithheld},
  };
  ShareScope scope({}, {}, {});
  for (const auto& c : cases) EXPECT_EQ(share_frame_text(c.frame, scope).value_or(kWithheld), c.expected) << c.frame;
}

}  // namespace
}  // namespace wendro::daemon::server
