// The rules that find a record by a short text the user or the agent typed.

#include <gtest/gtest.h>

#include "client/mcp/record_lookup.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::mcp {
namespace {

// The caller passes the same text twice, as typed and in lower case: ids are compared with the
// first and the name with the second.
TEST(RecordLookup, SubagentsByIdExactlyAndByNameInLowerCase) {
  AgentSubagent named{.tool_use_id = "toolu_AB", .task_id = std::string("task-1"), .name = std::string("ÉCLAIR Scout")};
  // Has neither a task id nor a name, to show that an unset field matches nothing.
  AgentSubagent bare{.tool_use_id = "toolu_CD"};
  struct Case {
    std::string reference, lower;
    const AgentSubagent* sub;
    bool matches;
  } cases[] = {
      {"task-1", "task-1", &named, true},  {"toolu_AB", "toolu_ab", &named, true},
      {"TOOLU_ab", "toolu_ab", &named, false},  // ids keep their case
      {"Éclair scout", "éclair scout", &named, true},  // the name's full lower case, not ASCII only
      {"éclair", "éclair", &named, false},             // a name matches whole
      {"toolu_CD", "toolu_cd", &bare, true},   {"anything", "anything", &bare, false},
  };
  for (const auto& c : cases) EXPECT_EQ(subagent_matches(c.reference, c.lower, *c.sub), c.matches) << c.reference;
}

// The prefix is compared with the lower-case text form of the id, hyphens included, so
// "abcd1234-0" matches and "ABCD" does not.
TEST(RecordLookup, IdPrefixesAndWorkspaceNames) {
  SessionInfo session;
  session.id = *Uuid::parse("abcd1234-0000-4000-8000-000000000000");
  AgentInfo agent;
  agent.id = session.id;
  EXPECT_TRUE(session_id_has_prefix("abcd", session));
  EXPECT_TRUE(agent_id_has_prefix("abcd1234-0", agent));
  EXPECT_FALSE(session_id_has_prefix("ABCD", session));
  // An empty prefix fits any id, so a caller that needs a real choice must rule out empty text
  // first.
  EXPECT_TRUE(agent_id_has_prefix("", agent));

  Project p;
  p.name = "Main";
  EXPECT_TRUE(project_name_matches("mAIN", p));
  // Spaces count: trimming is left to the caller.
  EXPECT_FALSE(project_name_matches("main ", p));
  p.name = "Über";
  EXPECT_FALSE(project_name_matches("über", p));  // only ASCII letters fold
}

TEST(RecordLookup, JsonMembers) {
  // A member whose value is null is still found, which keeps it apart from an absent one.
  auto v = json::parse(R"({"summary": null, "hotspots": [1]})");
  auto picked = pick_json_member(*v, "summary");
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->first, "summary");
  EXPECT_TRUE(picked->second.is_null());
  EXPECT_FALSE(pick_json_member(*v, "Summary"));
  // A value that is not an object has no members, so the lookup finds nothing.
  EXPECT_FALSE(pick_json_member(*json::parse("[1]"), "summary"));
}

TEST(RecordLookup, ForgeAccountFilters) {
  const auto id = *Uuid::parse("0a1b2c3d-0000-4000-8000-00000000beef");
  auto github = [&](std::string name) {
    GithubAccountConfig a;
    a.id = id;
    a.name = std::move(name);
    return a;
  };
  // A filter matches a piece of the name in any case, or the whole id. "acme" is not found in "Ac
  // Me", because the space is not skipped. No filter and an empty one both let an account through.
  // The GitHub and Azure DevOps matchers must agree on each row.
  struct Case {
    std::optional<std::string> filter;
    std::string name;
    bool matches;
  } cases[] = {
      {"acme", "Acme Tools", true},
      {"ACME", "my-acme-org", true},
      {"acme", "Ac Me", false},
      {"0A1B2C3D-0000-4000-8000-00000000BEEF", "other", true},  // the whole id, any case
      {"0a1b2c3d", "other", false},                             // a piece of an id is not an id
      {std::nullopt, "", true},
      {"", "anything", true},
      {"äpfel", "ÄPFEL-Team", true},  // names fold beyond ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.value_or("(none)") + " / " + c.name);
    EXPECT_EQ(github_account_matches(c.filter, github(c.name)), c.matches);
    AzureDevopsAccountConfig azure;
    azure.id = id;
    azure.name = c.name;
    EXPECT_EQ(azure_devops_account_matches(c.filter, azure), c.matches);
  }
}

// The comparison is exact: "The" is kept, so words have to be in lower case before they come here.
// Length does not decide, since "a" is dropped and "x" is kept.
TEST(RecordLookup, SearchWordsDropOnlyTheExactFillerWords) {
  for (std::string_view dropped : {"", "a", "i", "the", "can", "with", "what", "by", "how"})
    EXPECT_FALSE(is_search_word(dropped)) << dropped;
  for (std::string_view kept : {"x", "cannot", "whatever", "The", "withs", "ab"}) EXPECT_TRUE(is_search_word(kept)) << kept;
}

}  // namespace
}  // namespace wendro::client::mcp
