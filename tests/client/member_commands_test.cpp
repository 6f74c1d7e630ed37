// `wendro node members` against a scripted daemon: the request each form sends, the checks
// that stop it before anything is asked or sent, the confirmation of a revocation, and the
// listing's lines.

#include <gtest/gtest.h>

#include "client/commands/cluster/member_commands.hpp"
#include "client/commands/cluster/token_rotation_command.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "tests/client/scripted_daemon.hpp"

namespace wendro::client {
namespace {
namespace sm = server_message;
namespace cm = client_message;
using testing::CapturedConsole;
using testing::ScriptedDaemon;

// Exactly 64 hex digits, the only length accepted for an identity; the refusals below use one
// digit fewer and one more.
const std::string kKey = "6b9f1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b";
const std::string kNode = "11111111-2222-4333-8444-555555555555";

// Builds what the command line parser would hand over, with one value per argument. A flag is
// passed as the text "true".
cli::Matches matches(std::vector<std::string> path, std::map<std::string, std::string> args) {
  cli::Matches m;
  m.path = std::move(path);
  for (auto& [k, v] : args) m.args[k] = cli::ArgValues{{v}};
  return m;
}

// The order of the members matters, since they are initialised as declared: daemon must bind to
// the object while owned still points to it, before connection takes the pointer. The reference
// stays good afterwards because moving a unique_ptr does not move what it points to.
struct Members {
  std::unique_ptr<ScriptedDaemon> owned = std::make_unique<ScriptedDaemon>();
  ScriptedDaemon& daemon = *owned;
  DaemonConnection connection{std::move(owned)};
  CapturedConsole console;
  int asked = 0;
  Result<void> run(const cli::Matches& m, std::optional<std::string> answer = std::nullopt) {
    // Counts each question, so a test can tell a refusal by the user from one made before asking.
    // An answer of nullopt stands for no line to read.
    LineReader reader = [this, answer] {
      ++asked;
      return answer;
    };
    return testing::run(run_members_command(m, connection, console.console, reader));
  }
};

TEST(MemberRequests, ArgumentsAreCheckedAndNormalised) {
  auto admit = member_request(matches({"node", "members", "admit"}, {{"node", " " + kNode + " "}, {"identity", "  " + std::string(kKey.size(), 'A') + " "}}));
  ASSERT_TRUE(admit) << admit.error().to_string();
  // The identity is trimmed and lowered: 64 letters A between blanks are sent as 64 letters a.
  EXPECT_EQ(admit->get<cm::AdmitMember>()->identity, std::string(kKey.size(), 'a'));
  EXPECT_EQ(admit->get<cm::AdmitMember>()->node_id.to_string(), kNode);
  // With no further word in the path the command is the listing.
  EXPECT_EQ(member_request(matches({"node", "members"}, {}))->kind, ClientMessageKind::GetClusterMembers);

  struct Case {
    cli::Matches command;
    std::string error;
  };
  const std::vector<Case> refused{
      {matches({"node", "members", "admit"}, {{"node", "laptop"}, {"identity", kKey}}),
       "invalid node id laptop: must be a UUID"},
      {matches({"node", "members", "admit"}, {{"node", kNode}, {"identity", kKey.substr(1)}}),
       "invalid identity " + kKey.substr(1) + ": must be 64 hex characters"},
      {matches({"node", "members", "revoke"}, {{"identity", kKey + "0"}}),
       "invalid identity " + kKey + "0: must be 64 hex characters"},
  };
  for (const auto& c : refused) {
    auto r = member_request(c.command);
    ASSERT_FALSE(r) << c.error;
    // Only the outermost message is compared; any cause chained behind it is left open.
    EXPECT_EQ(r.error().chain().front(), c.error);
  }
}

TEST(MemberRecords, OneLineEach) {
  // The time is in milliseconds: 1767323045000 is 2026-01-02 03:04:05 UTC, and the line leaves out
  // the seconds. Of the identity only the first 16 digits are shown, in groups of four.
  MemberRecord r{.node_id = *Uuid::parse(kNode), .identity = kKey, .admitted = true,
                 .updated_at = 1767323045000, .issuer = *Uuid::parse("99999999-2222-4333-8444-555555555555")};
  EXPECT_EQ(format_member_record(r), "member   " + kNode + "  6b9f-1c2d-3e4f-5a6b  by 99999999-2222-4333-8444-555555555555  2026-01-02 03:04");
  r.admitted = false;
  r.identity = "not a key";
  // The cut falls before the issuer: 9 characters for the padded word, the node id, then 13 for
  // "not a key" with two blanks on either side. Text that is not a key is printed whole, without
  // grouping.
  EXPECT_EQ(format_member_record(r).substr(0, 9 + kNode.size() + 13), "revoked  " + kNode + "  not a key  ");
}

TEST(MembersCommand, ListsAdmitsAndRevokesAfterConfirmation) {
  Members empty;
  // Replies are queued before the command runs, because the scripted daemon has to have its answer
  // ready when the request arrives.
  empty.daemon.push(sm::ClusterMembers{});
  ASSERT_TRUE(empty.run(matches({"node", "members"}, {})));
  EXPECT_EQ(empty.console.out(), "No membership records: this node has not joined a cluster.\n");

  Members refused;
  // An acknowledgement with ok unset must fail the command, although the exchange itself worked.
  refused.daemon.push(sm::ClusterActionAck{.action = "admit_member", .ok = false, .message = "not clustered"});
  auto r = refused.run(matches({"node", "members", "admit"}, {{"node", kNode}, {"identity", kKey}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "error: not clustered");

  // The answer is trimmed but its case counts: " y " and "yes" go ahead, "Yes" does not. An empty
  // line and no line at all both mean no, as the capital N in the prompt says.
  for (auto [answer, goes] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {" y ", true}, {"yes", true}, {"Yes", false}, {"", false}, {std::nullopt, false}}) {
    Members revoke;
    // The reply is queued for the refused answers too, so the list of requests, not a missing
    // reply, shows whether the command stopped by itself.
    revoke.daemon.push(sm::ClusterActionAck{.action = "revoke_member", .ok = true, .message = "Revoked."});
    auto done = revoke.run(matches({"node", "members", "revoke"}, {{"identity", kKey}}), answer);
    EXPECT_EQ(revoke.asked, 1);
    // The question goes to standard error, which keeps standard output to the result alone. Only
    // the end is compared, so text may come before it.
    EXPECT_EQ(revoke.console.err().ends_with("Revoke this identity? [y/N] "), true);
    if (goes) {
      ASSERT_TRUE(done) << done.error().to_string();
      EXPECT_EQ(revoke.console.out(), "Revoked.\n");
      ASSERT_EQ(revoke.daemon.requests.size(), 1u);
      EXPECT_EQ(revoke.daemon.requests[0].get<cm::RevokeMember>()->identity, kKey);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().to_string(), "cancelled");
      EXPECT_TRUE(revoke.daemon.requests.empty()) << "nothing is sent after a refused confirmation";
    }
  }
  Members forced;
  forced.daemon.push(sm::ClusterActionAck{.action = "revoke_member", .ok = true, .message = "Revoked."});
  // No answer is supplied here, and that would cancel if the question were put, so success shows
  // that the flag skips it.
  ASSERT_TRUE(forced.run(matches({"node", "members", "revoke"}, {{"identity", kKey}, {"yes", "true"}})));
  EXPECT_EQ(forced.asked, 0);
  // A bad identity is refused before the question.
  Members bad;
  // The answer would have been yes, so only the check of the identity can make this fail.
  EXPECT_FALSE(bad.run(matches({"node", "members", "revoke"}, {{"identity", "x"}}), std::string("y")));
  EXPECT_EQ(bad.asked, 0);
}

TEST(TokenRotation, ExcludedIdsAndTheRotationReport) {
  // Blank entries are dropped and the rest trimmed, so three entries leave one id.
  auto ids = parse_node_id_list({" " + kNode + " ", "", "  "});
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ(ids->front().to_string(), kNode);
  // One bad entry fails the whole list, even after a valid one; a partial list would leave out a
  // node the user meant to exclude.
  EXPECT_EQ(parse_node_id_list({kNode, "laptop"}).error().to_string(), "invalid node id laptop: must be a UUID");

  const Uuid a = *Uuid::parse(kNode), b = *Uuid::parse("99999999-2222-4333-8444-555555555555");
  // With nothing pending or revoked, those two sections are left out altogether, headings
  // included.
  sm::ClusterTokenRotated all{.updated = {{a, "alpha", {}}, {b, "beta", {}}}};
  EXPECT_EQ(token_rotation_text(all), "Cluster token rotated on 2 node(s):\n  " + kNode + "  alpha\n  " + b.to_string() +
                                          "  beta\n");
  // The count covers only the updated nodes, hence 0 here. Node b is both pending and revoked and
  // is printed in both sections, as each list is written on its own. A pending node without a
  // reason shows as "not reached".
  sm::ClusterTokenRotated partial{.pending = {{a, "alpha", "offline"}, {b, "beta", std::nullopt}}, .revoked = {{b, "beta", {}}}};
  EXPECT_EQ(token_rotation_text(partial),
            "Cluster token rotated on 0 node(s):\n"
            "Not updated yet (they take the token when they next connect):\n  " + kNode + "  alpha  (offline)\n  " +
                b.to_string() + "  beta  (not reached)\n"
            "Revoked and dropped from the cluster (pair them again to rejoin):\n  " + b.to_string() + "  beta\n");
}

TEST(TokenRotation, AsksUnlessYesAndSendsNothingWhenRefused) {
  struct Case {
    std::map<std::string, std::string> args;
    std::optional<std::string> answer;
    int asked;
    std::string error;  // empty: rotated
  };
  // The last row has a "y" waiting but expects no question, so the excluded ids must be parsed
  // before the user is asked.
  const std::vector<Case> cases = {
      {{}, "y", 1, ""},
      {{{"yes", "true"}}, std::nullopt, 0, ""},
      {{}, "n", 1, "cancelled"},
      {{}, std::nullopt, 1, "cancelled"},
      {{{"exclude", "nope"}}, "y", 0, "invalid node id nope: must be a UUID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto daemon_owned = std::make_unique<ScriptedDaemon>();
    // Taken before the pointer moves into the connection, so the requests can still be read after
    // the run.
    ScriptedDaemon& daemon = *daemon_owned;
    // Queued for every row, so a cancelled run has to leave the requests empty of its own accord.
    daemon.push(sm::ClusterTokenRotated{.updated = {{*Uuid::parse(kNode), "alpha", {}}}});
    DaemonConnection connection{std::move(daemon_owned)};
    CapturedConsole console;
    int asked = 0;
    LineReader reader = [&] {
      ++asked;
      return c.answer;
    };
    auto done = testing::run(run_rotate_token_command(matches({"node", "rotate-token"}, c.args), connection,
                                                      console.console, reader));
    EXPECT_EQ(asked, c.asked);
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error().to_string();
      ASSERT_EQ(daemon.requests.size(), 1u);
      // Neither of the rows that succeed passes an exclude argument, so the list must go out
      // empty.
      EXPECT_TRUE(daemon.requests[0].get<cm::RotateClusterToken>()->exclude.empty());
      EXPECT_EQ(console.out(), "Cluster token rotated on 1 node(s):\n  " + kNode + "  alpha\n");
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().to_string(), c.error);
      EXPECT_TRUE(daemon.requests.empty());
    }
  }
}

}  // namespace
}  // namespace wendro::client
