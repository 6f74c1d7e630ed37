// The AI set-up report's memory line, member Claude logins and knowledge applicability.

#include <gtest/gtest.h>

#include "daemon/knowledge/ai_setup_checks.hpp"
#include "daemon/knowledge/applicability.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::knowledge {
namespace {

TEST(MemorySyncCheck, CarriesStateAndDetail) {
  EXPECT_EQ(rec::to_json(memory_sync_check(AiSetupCheckState::Disabled, std::nullopt)),
            R"({"key":"memory","label":"Agent memory sync","state":"disabled","detail":null})");
  AiSetupCheck ok = memory_sync_check(AiSetupCheckState::Ok, "12 entries synced");
  EXPECT_EQ(ok.state, AiSetupCheckState::Ok);
  EXPECT_EQ(ok.detail, "12 entries synced");
}

TEST(MemberOsUsers, FirstMemberWithAnAccountWins) {
  std::vector<config::ClusterMember> members(3);
  members[0].os_users = {{"node-a", {"amy", "shared"}}, {"*", {"elsewhere"}}};
  members[1].os_users = {{"node-a", {"shared", "bob"}}};
  members[1].claude_account = "bob@example.com";
  members[2].os_users = {{"node-a", {"amy"}}};
  members[2].claude_account = "amy@example.com";
  const std::map<std::string, std::optional<std::string>> want{
      {"amy", "amy@example.com"}, {"bob", "bob@example.com"}, {"shared", "bob@example.com"}};
  EXPECT_EQ(member_os_users(members, "node-a"), want);
  EXPECT_TRUE(member_os_users(members, "node-b").empty());
}

TEST(LoginMatchesAccount, IdentityOrTrimmedSecondIdentity) {
  struct Case {
    std::optional<std::string> identity, second;
    std::string expected;
    bool want;
  };
  const Case cases[] = {
      {"Amy@Example.com", std::nullopt, "amy@example.com", true},
      {"org-login", "  amy@example.com ", "AMY@example.com", true},
      {"API key", "amy@example.com", "amy@example.com", false},
      {"someone", "else", "amy@example.com", false},
      {std::nullopt, "amy@example.com", "amy@example.com", false},
  };
  for (const auto& c : cases) {
    MemberLogin login{"amy", c.identity, c.second, std::nullopt};
    EXPECT_EQ(login_matches_account(c.expected, login), c.want) << c.identity.value_or("-");
  }
}

TEST(MemberClaudeLogins, Findings) {
  const std::string ok = "Every member OS user has its own Claude login";
  struct Case {
    std::vector<MemberLogin> logins;
    std::optional<std::string> own;
    std::string detail;
  };
  const Case cases[] = {
      {{{"amy", "amy@x.com", std::nullopt, "amy@x.com"}, {"bob", std::nullopt, std::nullopt, "bob@x.com"}},
       std::nullopt,
       ok},
      {{{"amy", "Team@x.com", std::nullopt, std::nullopt}, {"bob", "team@X.com", std::nullopt, std::nullopt}},
       std::nullopt,
       "amy, bob share one Claude login (team@x.com); each person needs their own"},
      {{{"amy", "API key", std::nullopt, "amy@x.com"}, {"bob", "API key", std::nullopt, std::nullopt}}, "API key", ok},
      {{{"zed", "b@x.com", std::nullopt, std::nullopt},
        {"amy", "bob@x.com", std::nullopt, "amy@x.com"},
        {"cy", "a@x.com", std::nullopt, std::nullopt},
        {"bob", "B@x.com", std::nullopt, std::nullopt},
        {"dan", "A@x.com", std::nullopt, std::nullopt}},
       "me@x.com",
       "amy is signed in as bob@x.com but its member must use amy@x.com. "
       "cy, dan share one Claude login (a@x.com); each person needs their own. "
       "zed, bob share one Claude login (b@x.com); each person needs their own. "
       "the daemon's own account is signed in to Claude as me@x.com; work that runs as it would bill that "
       "subscription, so sign it out or keep members off it"},
  };
  for (const auto& c : cases) {
    AiSetupCheck check = member_claude_logins_check(c.logins, c.own);
    EXPECT_EQ(check.key, "member_claude_logins");
    EXPECT_EQ(check.label, "Member Claude logins");
    EXPECT_EQ(check.state, c.detail == ok ? AiSetupCheckState::Ok : AiSetupCheckState::Error) << c.detail;
    EXPECT_EQ(check.detail, c.detail);
  }
}

TEST(ApplicabilityMatches, NodesAndUsers) {
  const Uuid here = Uuid::v4(), there = Uuid::v4();
  struct Case {
    std::vector<Uuid> nodes;
    std::vector<std::string> users;
    std::optional<Uuid> node;
    std::optional<std::string_view> user;
    bool want;
  };
  const Case cases[] = {
      {{}, {}, std::nullopt, std::nullopt, true},
      {{}, {}, here, "amy", true},
      {{here}, {}, here, std::nullopt, true},
      {{here}, {}, there, std::nullopt, false},
      {{here}, {}, std::nullopt, "amy", false},  // a node list needs a node
      {{}, {"amy"}, std::nullopt, std::nullopt, true},  // no user given passes the user test
      {{}, {"bob", "Amy"}, std::nullopt, "aMY", true},
      {{}, {"amy"}, std::nullopt, "amy2", false},
      {{}, {"\xC3\x89mile"}, std::nullopt, "\xC3\xA9mile", false},  // only ASCII letters fold
      {{there, here}, {"amy"}, here, "AMY", true},
      {{there}, {"amy"}, here, "amy", false},
  };
  for (const auto& c : cases) {
    AgentApplicability a;
    a.nodes = c.nodes;
    a.users = c.users;
    EXPECT_EQ(applicability_matches(a, c.node, c.user), c.want)
        << c.nodes.size() << " nodes, user " << std::string(c.user.value_or("-"));
  }
}

}  // namespace
}  // namespace wendro::knowledge
