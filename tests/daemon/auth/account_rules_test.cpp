// A session credential acts with the rights of its session's account: the project run-as rules,
// the node's log and history, settings, time records, factory users and stored forge accounts,
// the sessions it sees. An admin is never held to them.

#include "daemon/auth/account_rules.hpp"

#include <gtest/gtest.h>

#include "daemon/auth/gate.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/client_message/sessions.hpp"

namespace wendro::daemon {
namespace {

// The three projects differ in the mapping that services() gives them: one names alice alone, one
// names alice and bob, and one is held but names nobody.
const Uuid kOwnProject = *Uuid::parse("00000000-0000-4000-8000-0000000000a1");
const Uuid kOtherProject = *Uuid::parse("00000000-0000-4000-8000-0000000000a2");
const Uuid kOwnersProject = *Uuid::parse("00000000-0000-4000-8000-0000000000a3");

// Leaves the superuser flag as it is by default, even for the account "root"; a test that needs
// the flag sets it on the result.
ConnectionIdentity credential_of(std::string account) {
  SessionCredentialIdentity c;
  c.os_user = std::move(account);
  c.session_id = *Uuid::parse("6f1c2d3e-4b5a-4978-8a6b-5c4d3e2f1a0b");
  c.credential = "wsc1.x.y";
  return ConnectionIdentity{c};
}

// The lookup has three kinds of answer, and the update cases depend on the difference: a filled
// map, an empty map for a project that is held without a mapping, and nullopt for a project that
// is not held.
GateServices services() {
  GateServices s;
  s.daemon_account = "root";
  s.project_run_as = [](const Uuid& id) -> std::optional<std::map<std::string, std::string>> {
    if (id == kOwnProject) return std::map<std::string, std::string>{{"*", "alice"}};
    if (id == kOtherProject) return std::map<std::string, std::string>{{"*", "alice"}, {"node-b", "bob"}};
    if (id == kOwnersProject) return std::map<std::string, std::string>{};
    // The id ending in ff in the cases below lands here, and the gate lets that update through.
    return std::nullopt;
  };
  return s;
}

// EXPECT_TRUE does not stop the test, so a text that fails to parse yields a default message
// instead of reading an empty result.
ClientMessage parse(const std::string& json) {
  auto m = read_client_message(json);
  EXPECT_TRUE(m) << json;
  return m ? *m : ClientMessage{};
}

// The whole gate, with the identity's adjustments made first as the connection makes them.
std::optional<std::string> gate(const ConnectionIdentity& who, const std::string& json) {
  ClientMessage m = parse(json);
  // This rewrites the message in place, so the gate judges the adjusted request. A create_project
  // from alice without a mapping is judged as one that already carries "*" mapped to alice.
  adjust_request_for_identity(who, m);
  return authorize_client_request(services(), who, m);
}

TEST(AccountRules, ANewProjectOfACredentialRunsAsItsAccountButNeverAsTheSuperuser) {
  const std::string create = R"({"type":"create_project","name":"p","working_dir":"/tmp/p"})";
  ClientMessage ordinary = parse(create);
  adjust_request_for_identity(credential_of("alice"), ordinary);
  EXPECT_EQ(ordinary.get<client_message::CreateProject>()->run_as_users, (std::map<std::string, std::string>{{"*", "alice"}}));

  auto root = credential_of("root");
  // The flag is what this half of the test adds: with it set the mapping stays empty, so "root" is
  // not written into the new project.
  std::get<SessionCredentialIdentity>(root.v).superuser = true;
  ClientMessage from_root = parse(create);
  adjust_request_for_identity(root, from_root);
  EXPECT_TRUE(from_root.get<client_message::CreateProject>()->run_as_users.empty());
}

TEST(AccountRules, ASessionCredentialNamesOnlyItsOwnAccountAndChangesOnlyItsOwnProjects) {
  const std::string own = kOwnProject.to_string(), other = kOtherProject.to_string(),
                    owners = kOwnersProject.to_string();
  // The refused field states what alice gets; an admin is expected to pass every row, so it has no
  // column.
  struct Case {
    const char* name;
    std::string request;
    bool refused;
  };
  // Each row changes one thing about a request. "ALICE" passes for alice, so case does not count
  // when accounts are compared. One foreign name is enough to refuse: a mapping with alice under
  // "*" and bob under "n" is turned down, and so is an update of the project that maps node-b to
  // bob. An empty account name or an emptied mapping does not count as alice's own either.
  const Case cases[] = {
      {"create with no mapping", R"({"type":"create_project","name":"p","working_dir":"/tmp/p"})", false},
      {"create as itself", R"({"type":"create_project","name":"p","working_dir":"/tmp/p","run_as_users":{"*":"ALICE"}})",
       false},
      {"create as another account",
       R"({"type":"create_project","name":"p","working_dir":"/tmp/p","run_as_users":{"*":"bob"}})", true},
      {"create as the daemon's account",
       R"({"type":"create_project","name":"p","working_dir":"/tmp/p","run_as_users":{"n":"root"}})", true},
      {"create naming itself and another",
       R"({"type":"create_project","name":"p","working_dir":"/tmp/p","run_as_users":{"*":"alice","n":"bob"}})", true},
      {"create with an empty account",
       R"({"type":"create_project","name":"p","working_dir":"/tmp/p","run_as_users":{"*":""}})", true},
      {"update its own project", R"({"type":"update_project","project_id":")" + own + R"(","working_dir":"/tmp/q"})",
       false},
      {"update a project that also runs as another",
       R"({"type":"update_project","project_id":")" + other + R"(","working_dir":"/etc"})", true},
      {"update the owner's project (no mapping)",
       R"({"type":"update_project","project_id":")" + owners + R"(","name":"x"})", true},
      {"clear its own project's mapping",
       R"({"type":"update_project","project_id":")" + own + R"(","run_as_users":{}})", true},
      {"hand its own project to another account",
       R"({"type":"update_project","project_id":")" + own + R"(","run_as_users":{"*":"bob"}})", true},
      {"update a project this node does not hold",
       R"({"type":"update_project","project_id":"00000000-0000-4000-8000-0000000000ff","name":"x"})", false},
      {"delete its own project", R"({"type":"delete_project","project_id":")" + own + R"("})", false},
      {"delete another account's project", R"({"type":"delete_project","project_id":")" + other + R"("})", true},
      {"delete the owner's project", R"({"type":"delete_project","project_id":")" + owners + R"("})", true},
      {"the node's log", R"({"type":"get_daemon_log","lines":10})", true},
      {"the change history", R"({"type":"list_change_history","limit":5})", true},
  };
  const ConnectionIdentity alice = credential_of("alice");
  const ConnectionIdentity admin{AdminIdentity{}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // gate() parses the text anew on every call, so what was adjusted for alice cannot carry over
    // into the admin's check below.
    auto refusal = gate(alice, c.request);
    // Only whether there is a refusal is compared here; its text is printed on failure and pinned
    // in the later tests.
    EXPECT_EQ(refusal.has_value(), c.refused) << refusal.value_or("");
    EXPECT_EQ(gate(admin, c.request), std::nullopt) << "an admin is never held to an account's rights";
  }
}

TEST(AccountRules, TheDaemonsOwnAccountReadsTheNodesLog) {
  EXPECT_EQ(gate(credential_of("root"), R"({"type":"get_daemon_log","lines":10})"), std::nullopt);
  EXPECT_EQ(gate(credential_of(""), R"({"type":"get_daemon_log","lines":10})"), std::nullopt)
      << "an empty account is the daemon's own";
  // The full text is pinned: it names the request, the account the daemon runs as and the account
  // that asked.
  EXPECT_EQ(gate(credential_of("alice"), R"({"type":"get_daemon_log","lines":10})"),
            "GetDaemonLog is refused: the node's log and change history belong to the account the daemon runs as "
            "(root), not to alice");
  // The owner's apps: their list, log, diagnostics and recordings.
  for (const char* frame : {R"({"type":"list_connected_clients"})", R"({"type":"get_app_log","client_id":"c1"})",
                            R"({"type":"get_frontend_diagnostics","client_id":"c1"})",
                            R"({"type":"app_perf","client_id":"c1","action":"status"})"}) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(gate(credential_of("root"), frame), std::nullopt);
    auto refusal = gate(credential_of("alice"), frame);
    // Must be an ASSERT: the next check dereferences the refusal, and without one there is nothing
    // to read.
    ASSERT_TRUE(refusal);
    // The search starts after the request's name, which differs from frame to frame, so one
    // expected text serves all four.
    EXPECT_NE(refusal->find(" is refused: the apps connected to the node belong to the account the daemon runs as "
                            "(root), not to alice"),
              std::string::npos)
        << *refusal;
  }
}

// The node's settings and time records: the daemon's own account only.
TEST(AccountRules, TheDaemonsOwnAccountKeepsTheNodesSettingsAndTimeRecords) {
  // Adjacent string literals join into one, so the three pieces of save_time_project form a single
  // frame. Each frame has to be complete enough to parse, because gate() reports a parse failure
  // of its own before any rule is checked.
  for (const char* frame : {R"({"type":"fix_ai_setup","enabled":false})",
                            R"({"type":"get_cluster_preferences"})", R"({"type":"patch_cluster_preferences"})",
                            R"({"type":"list_time_data","from":"2026-01-01T00:00:00Z","to":"2026-02-01T00:00:00Z"})",
                            R"({"type":"save_time_project","project":{"id":"00000000-0000-4000-8000-000000000001",)"
                            R"("name":"x","color":"#fff","created_at":"2026-01-01T00:00:00Z",)"
                            R"("updated_at":"2026-01-01T00:00:00Z"}})",
                            R"({"type":"remove_time_project","id":"00000000-0000-4000-8000-000000000001"})",
                            R"({"type":"remove_time_entry","id":"00000000-0000-4000-8000-000000000001"})",
                            R"({"type":"start_timer","description":"x"})",
                            R"({"type":"stop_timer","id":"00000000-0000-4000-8000-000000000001"})"}) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(gate(credential_of("root"), frame), std::nullopt);
    auto refusal = gate(credential_of("alice"), frame);
    ASSERT_TRUE(refusal);
    // Same approach as for the apps: the shared part of the refusal is searched for, without the
    // request's name in front.
    EXPECT_NE(refusal->find(" is refused: the node's settings and time records belong to the account the daemon runs "
                            "as (root), not to alice"),
              std::string::npos)
        << *refusal;
  }
}

// Factory users are accounts of the machine, and a stored GitHub account serves every account's
// work: the daemon's own account makes and changes them; another may only add a new forge account.
TEST(AccountRules, MachineAccountsAndStoredForgeAccountsStayWithTheDaemonsAccount) {
  const std::string user = R"({"type":"create_factory_user","node_id":"00000000-0000-4000-8000-000000000001",)"
                           R"("name":"p","request_id":"r"})";
  EXPECT_EQ(gate(credential_of("root"), user), std::nullopt);
  EXPECT_EQ(gate(credential_of("alice"), user),
            "CreateFactoryUser is refused: factory users are made by the account the daemon runs as (root), not by "
            "alice");
  // The one account the lookup below knows. The lookup captures it by reference, so the variants
  // are made as copies and this one stays unchanged.
  GithubAccountConfig stored;
  stored.id = *Uuid::parse("00000000-0000-4000-8000-0000000000b1");
  stored.name = "work";
  // A local copy gets the extra lookup; services() itself returns a value without one, so the
  // other tests are not affected.
  GateServices s = services();
  s.stored_github_account = [&](const Uuid& id) -> std::optional<GithubAccountConfig> {
    if (id == stored.id) return stored;
    return std::nullopt;
  };
  // Goes straight to the gate without the identity's adjustments, and builds the message from the
  // struct instead of from JSON.
  auto save = [&](const ConnectionIdentity& who, GithubAccountConfig a) {
    return authorize_client_request(s, who, ClientMessage::make(client_message::SaveGithubAccount{std::move(a)}));
  };
  // Keeps the id and changes only the name, so the lookup finds the stored account and the save
  // counts as a change to it.
  auto renamed = stored;
  renamed.name = "mine now";
  EXPECT_EQ(save(credential_of("alice"), renamed),
            "SaveGithubAccount is refused: GitHub account 00000000-0000-4000-8000-0000000000b1 is stored for the node; "
            "only the account the daemon runs as (root) changes it");
  EXPECT_EQ(save(credential_of("root"), renamed), std::nullopt);
  // Differs from the stored account in its id alone. The lookup then answers nullopt, which turns
  // the same save by alice from refused into allowed.
  auto fresh = stored;
  fresh.id = *Uuid::parse("00000000-0000-4000-8000-0000000000b2");
  EXPECT_EQ(save(credential_of("alice"), fresh), std::nullopt) << "an account not stored yet";
}

// Checks the adjustment by itself, with no gate after it: the same request gains a mapping for
// alice and keeps an empty one for an admin.
TEST(AccountRules, ACreatedProjectWithoutAMappingRunsAsTheCredentialsAccount) {
  ClientMessage m = parse(R"({"type":"create_project","name":"p","working_dir":"/tmp/p"})");
  adjust_request_for_identity(credential_of("alice"), m);
  const auto expected = std::map<std::string, std::string>{{"*", "alice"}};
  EXPECT_EQ(m.get<client_message::CreateProject>()->run_as_users, expected);
  ClientMessage by_admin = parse(R"({"type":"create_project","name":"p","working_dir":"/tmp/p"})");
  adjust_request_for_identity(ConnectionIdentity{AdminIdentity{}}, by_admin);
  EXPECT_TRUE(by_admin.get<client_message::CreateProject>()->run_as_users.empty());
}

// Sets three kinds of identity against the same sessions: an admin, a credential tied to one
// account, and a member who holds a list of accounts.
TEST(AccountRules, WhoSeesWhichSessions) {
  MemberIdentity member;
  member.os_users = {"bea", "shared"};
  const ConnectionIdentity bea{member};
  const ConnectionIdentity alice = credential_of("alice");
  const ConnectionIdentity admin{AdminIdentity{}};
  // An empty run_as stands for a session that names no account, which belongs to the account
  // passed as the third argument, "root" here.
  struct Case {
    std::optional<std::string> run_as;
    bool admin_sees, alice_sees, bea_sees;
  };
  // "Alice" is visible to alice, so case is ignored here too. "shared" reaches bea through the
  // second entry of her list. The sessions of "root" and of no account are left to the admin among
  // these three.
  const Case cases[] = {
      {"alice", true, true, false},  {"Alice", true, true, false}, {"bea", true, false, true},
      {"shared", true, false, true}, {"root", true, false, false}, {std::nullopt, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run_as.value_or("(daemon)"));
    EXPECT_EQ(identity_sees_account(admin, c.run_as, "root"), c.admin_sees);
    EXPECT_EQ(identity_sees_account(alice, c.run_as, "root"), c.alice_sees);
    EXPECT_EQ(identity_sees_account(bea, c.run_as, "root"), c.bea_sees);
  }
  // The counterpart of the last row: a credential for the daemon's own account does see a session
  // that names no account.
  EXPECT_TRUE(identity_sees_account(credential_of("root"), std::nullopt, "root"));
}

}  // namespace
}  // namespace wendro::daemon
