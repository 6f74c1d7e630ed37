/*
 * Checks how the account that sessions run as by default is settled. A configured user is returned
 * at once; otherwise the projects that count for this node each name an account, through the
 * node's own entry or the "*" wildcard, names the account check rejects are dropped, and the most
 * frequent one wins. The derivation takes the account check as a parameter, so most cases use a
 * fixed list, and the last test runs the real system check.
 */
#include "daemon/session/identity/default_session_user.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "util/platform/programs/run_as.hpp"

namespace wendro::daemon {
namespace {

const std::string kHere = "11111111-0000-4000-8000-000000000001";
const std::string kThere = "22222222-0000-4000-8000-000000000002";

// The users map goes from a node id, or "*" for any node, to an account name. A project without a
// node is unpinned and counts on every node.
db::ProjectRow project(std::string id, std::optional<std::string> node, std::map<std::string, std::string> users) {
  db::ProjectRow p;
  p.id = std::move(id);
  p.node_id = std::move(node);
  p.run_as_users = std::move(users);
  return p;
}

// The machine's accounts for these cases: alice, bob, Carol.
bool known(std::string_view user) {
  std::string lower(user);
  // Folding the case lets "Carol" pass, which the tie case below needs.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "alice" || lower == "bob" || lower == "carol";
}

TEST(DefaultSessionUser, DerivedFromThisNodesProjects) {
  struct Case {
    const char* name;
    std::vector<db::ProjectRow> projects;
    std::optional<std::string> node;
    std::optional<std::string> expected;
  };
  // In the unknown-accounts case mallory is named twice and alice once, so alice wins only if the
  // check comes before the count. In the tie, "Carol" beats "bob" because upper-case letters sort
  // before lower-case ones in bytes; a case-blind order would pick bob.
  const std::vector<Case> cases = {
      {"no projects", {}, kHere, std::nullopt},
      {"the node's entry wins over the wildcard",
       {project("p1", std::nullopt, {{kHere, "bob"}, {"*", "alice"}})}, kHere, "bob"},
      {"the wildcard without a node entry", {project("p1", kHere, {{"*", "alice"}})}, kHere, "alice"},
      {"another node's project does not count",
       {project("p1", kThere, {{"*", "alice"}}), project("p2", std::nullopt, {{"*", "bob"}})}, kHere, "bob"},
      {"without a node id only unpinned projects count",
       {project("p1", kHere, {{"*", "alice"}}), project("p2", std::nullopt, {{"*", "bob"}})}, std::nullopt, "bob"},
      {"unknown accounts are not counted",
       {project("p1", std::nullopt, {{"*", "mallory"}}), project("p2", std::nullopt, {{"*", "mallory"}}),
        project("p3", std::nullopt, {{"*", "alice"}})},
       kHere, "alice"},
      {"the most named wins",
       {project("p1", std::nullopt, {{"*", "alice"}}), project("p2", std::nullopt, {{"*", "bob"}}),
        project("p3", std::nullopt, {{"*", "bob"}})},
       kHere, "bob"},
      {"a tie goes to the byte-wise smallest",
       {project("p1", std::nullopt, {{"*", "bob"}}), project("p2", std::nullopt, {{"*", "Carol"}})}, kHere, "Carol"},
      {"only unknown accounts", {project("p1", std::nullopt, {{"*", "mallory"}})}, kHere, std::nullopt},
  };
  for (const auto& c : cases) {
    std::map<std::string, db::ProjectRow> map;
    // Keyed by id, and emplace keeps the first entry, so projects within a case need distinct ids
    // or one would silently drop out of the count.
    for (const auto& p : c.projects) map.emplace(p.id, p);
    EXPECT_EQ(derive_default_session_user(map, c.node, known), c.expected) << c.name;
  }
}

TEST(DefaultSessionUser, ConfiguredUserIsTakenWithoutConsultingProjects) {
  std::map<std::string, db::ProjectRow> map{{"p1", project("p1", std::nullopt, {{"*", "alice"}})}};
  // The map holds a project that would count here, so deriving from it would call this check and
  // fail the test.
  auto never = [](std::string_view) -> bool { ADD_FAILURE() << "projects consulted"; return false; };
  EXPECT_EQ(settle_default_session_user("svc", map, kHere, never), "svc");
}

TEST(DefaultSessionUser, SystemCheckKnowsThisProcesssAccountInAnyCase) {
  auto me = platform::current_account();
  ASSERT_TRUE(me);
  auto check = system_account_check();
  std::string upper = me->name;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(check(me->name));
  EXPECT_TRUE(check(upper));
  EXPECT_FALSE(check("no-such-account-wendro"));
}

}  // namespace
}  // namespace wendro::daemon
