// The knowledge dispatcher and the AI set-up requests: a node without a store and a kind that
// is not a knowledge one, a settings change that saves only what it names, and a request for
// another node asked there (or, alone, answered with the reason) while one a peer forwarded is
// served here.

#include <chrono>
#include <tuple>

#include "daemon/knowledge/requests/dispatch.hpp"
#include "daemon/knowledge/backup/run_state.hpp"
#include "daemon/knowledge/requests/reconcile.hpp"
#include "daemon/knowledge/requests/setup_status.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"

#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "tests/daemon/knowledge/backup/knowledge_fixture.hpp"
#include "util/log/capture.hpp"

namespace wendro::knowledge {
namespace {

namespace cm = client_message;
namespace sm = server_message;

// A cluster whose peers never answer: what was sent to them, and for how long it waited.
struct SilentPeers final : daemon::server::PeerForwarder {
  // Every forwarded request lands here as target node, JSON text and timeout, so a test can check
  // both that something was sent and exactly what was sent.
  std::vector<std::tuple<Uuid, std::string, std::chrono::seconds>> sent;
  // The call is recorded before it fails, so a test sees the attempt and the failure together. The
  // text "peer link closed" is what the tests look for in the reply's row.
  boost::asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string request_json,
                                                              std::chrono::seconds timeout) override {
    sent.emplace_back(node, std::move(request_json), timeout);
    co_return Result<std::string>(fail("peer link closed"));
  }
};

// Tests change `services_` directly and then call `ask`, which runs one request from start to end
// before it returns.
class KnowledgeDispatch : public testing::KnowledgeFixture {
 protected:
  // Each call hands the dispatcher a new copy of `services_`, so a stub replaced between two calls
  // takes effect from the next one. The copy still shares the fixture's configuration holder, so a
  // change a request makes there shows in `config()`.
  ServerMessage ask(ClientMessage request) {
    return run(handle_knowledge_request(std::make_shared<const KnowledgeServices>(services_), nullptr, std::move(request)));
  }
  // A reply of another kind comes back as its own JSON in brackets, so a failed comparison prints
  // what was really answered instead of crashing on a null pointer.
  static std::string error_of(const ServerMessage& m) {
    const auto* e = m.get<sm::KnowledgeError>();
    return e ? e->message : "(no knowledge_error: " + to_json(m) + ")";
  }
};

TEST_F(KnowledgeDispatch, ANodeWithoutAStoreAndAForeignKindAreRefused) {
  // The store is open here, so the refusal comes from the request's kind alone.
  EXPECT_EQ(error_of(ask(ClientMessage::make(cm::GetVoiceStatus{}))), "not a knowledge request");
  // With the store gone, even the voice request gets the database message instead of the one
  // above: the store is checked before the kind.
  services_.db = nullptr;
  for (auto request : {ClientMessage::make(cm::ListKnowledge{}), ClientMessage::of(ClientMessageKind::RunBackup),
                       ClientMessage::make(cm::GetVoiceStatus{})})
    EXPECT_EQ(error_of(ask(std::move(request))), "no database on this node");
}

TEST_F(KnowledgeDispatch, FixAiSetupSavesOnlyWhatItNames) {
  // The first-run import has run: its own save is not counted here.
  auto imported = config();
  imported.knowledge.imported = true;
  set_config(std::move(imported));
  int saves = 0;
  // Stands in for writing the file: it counts the call and reports success. It captures `saves` by
  // reference, so the counter below moves as requests run.
  services_.save_config = [&](const config::DaemonConfig&) -> Result<void> {
    ++saves;
    return {};
  };
  // A fix that names no setting has nothing to save, yet is still answered with the full status.
  auto unchanged = ask(ClientMessage::make(cm::FixAiSetup{}));
  ASSERT_TRUE(unchanged.get<sm::AiSetup>()) << to_json(unchanged);
  EXPECT_EQ(saves, 0);
  auto fixed = ask(ClientMessage::make(cm::FixAiSetup{.cli_auto_update = false}));
  ASSERT_TRUE(fixed.get<sm::AiSetup>()) << to_json(fixed);
  EXPECT_EQ(saves, 1);
  // Only `cli_auto_update` was named, so it alone turns false. The other two must keep the values
  // they had in the default configuration; a request that wrote its unset fields as well would
  // change them.
  const auto& status = fixed.get<sm::AiSetup>()->status;
  EXPECT_FALSE(status.cli_auto_update);
  EXPECT_TRUE(status.enabled);
  EXPECT_EQ(status.agent_sync, AgentSyncMode::TwoWay);
  // A save that fails must reach the client as an error, not as a status that shows the setting as
  // changed. The cause is kept behind the prefix.
  services_.save_config = [](const config::DaemonConfig&) -> Result<void> { return fail("disk full"); };
  EXPECT_EQ(error_of(ask(ClientMessage::make(cm::FixAiSetup{.enabled = false}))), "failed to save config: disk full");
}

TEST_F(KnowledgeDispatch, TheInstallRowAndItsRepairOnANodeStillOnTheFormerLayout) {
  auto imported = config();
  imported.knowledge.imported = true;
  set_config(std::move(imported));
  // One row is one fix request: what the two layout services answer, then the row and the number
  // of restarts expected from it.
  struct Case {
    // "ready" means the switch can go ahead, another text is the reason it is skipped, and no
    // value means the status check gives no layout row.
    std::optional<std::string> status;
    // True leads to one scheduled restart, while false or an error leads to none. The error's text
    // goes into the row, context first and cause after it.
    Result<bool> repaired;
    std::optional<std::pair<AiSetupCheckState, std::string>> row;  // of fix_ai_setup; none: no row
    // Counted apart from the row, because a repair can call for a restart even where no row is
    // shown, as in the fourth case.
    int restarts;
  } cases[] = {
      {"ready", true,
       {{AiSetupCheckState::Missing,
         "Restarting the daemon to switch from zaphd to wendrod. The node is back in about a minute; check again then."}},
       1},
      {"ready", std::unexpected(Error("permission denied").context("staging the cutover rollback backup")),
       {{AiSetupCheckState::Error, "Still runs as zaphd; the repair failed: staging the cutover rollback backup: permission denied"}}, 0},
      {"the service is not installed", false,
       {{AiSetupCheckState::Error, "Still runs as zaphd: the switch to wendrod is skipped because the service is not installed."}}, 0},
      {std::nullopt, true, std::nullopt, 1},  // the repair's row has no row to replace
      {std::nullopt, false, std::nullopt, 0},
  };
  // Reduces the status to the one row keyed "layout", as state and detail, so that "no such row"
  // can be compared like any other result. The label is checked on the way, and a row without
  // detail reads as an empty text.
  auto layout_row = [](const AiSetupStatus& status) -> std::optional<std::pair<AiSetupCheckState, std::string>> {
    for (const auto& c : status.checks)
      if (c.key == "layout") {
        EXPECT_EQ(c.label, "Daemon install");
        return std::pair{c.state, c.detail.value_or("")};
      }
    return std::nullopt;
  };
  // The stubs are set anew for each case and the counter starts at zero, so no case sees the
  // restarts of the one before.
  for (const auto& c : cases) {
    int restarts = 0;
    services_.layout_switch_status = [&] { return c.status; };
    services_.repair_install_layout = [&] { return c.repaired; };
    services_.schedule_layout_cutover_restart = [&] { ++restarts; };
    // The fix names no setting, so whatever happens to the layout comes from the repair that every
    // such request tries, not from an option.
    auto fixed = ask(ClientMessage::make(cm::FixAiSetup{}));
    ASSERT_TRUE(fixed.get<sm::AiSetup>()) << to_json(fixed);
    // For the first case the status alone would say the node still runs the former layout; the
    // expected row speaks of the restart instead, so the repair's outcome has replaced the status
    // row. A missing status is printed as "current" on failure.
    EXPECT_EQ(layout_row(fixed.get<sm::AiSetup>()->status), c.row) << c.status.value_or("current");
    EXPECT_EQ(restarts, c.restarts) << c.status.value_or("current");
  }
  // Reading the status never repairs; a check that throws gives no row.
  services_.layout_switch_status = [] { return std::optional<std::string>("ready"); };
  // Fails the test if a read calls it. The status is "ready" here, the very state in which a fix
  // would go on to repair.
  services_.repair_install_layout = [] () -> Result<bool> { ADD_FAILURE() << "repaired on a read"; return false; };
  auto read = ask(ClientMessage::make(cm::GetAiSetup{}));
  EXPECT_EQ(layout_row(read.get<sm::AiSetup>()->status),
            (std::pair{AiSetupCheckState::Missing,
                       std::string("Still runs as zaphd. Fix restarts the daemon, which switches it to wendrod and keeps its data, token and sessions.")}));
  // The exception must stay inside the check: the reply is still a set-up status, with its layout
  // row left out.
  services_.layout_switch_status = []() -> std::optional<std::string> { throw std::runtime_error("no service manager"); };
  EXPECT_EQ(layout_row(ask(ClientMessage::make(cm::GetAiSetup{})).get<sm::AiSetup>()->status), std::nullopt);
}

TEST_F(KnowledgeDispatch, MembersClaudeLoginsShowOnlyForMembersWorkingHere) {
  const Uuid here = Uuid::v4();
  // Ann works on this node under two system users. One is signed in with the account set for her,
  // and the other has a login that cannot be read, so the test covers a match and a failed check
  // within one member.
  config::ClusterMember ann{.account_id = "a", .display_name = "Ann", .os_users = {{here.to_string(), {"ann", "bob"}}},
                            .claude_account = "ann@example.com"};
  // His only system user belongs to a random other node, so nothing about him may be checked here.
  config::ClusterMember far{.account_id = "c", .display_name = "Cy", .os_users = {{Uuid::v4().to_string(), {"cy"}}}};
  services_.own_os_user = [] { return std::string("daemon"); };
  bool daemon_signed_in = false;
  // Covers each answer the check can get: an unreadable login, a login, and no login. The daemon's
  // own user moves from the last to the second when the flag is set, which is why the flag is
  // captured by reference.
  services_.claude_login_of_user = [&daemon_signed_in](const std::string& user) -> Result<std::optional<AgentAccount>> {
    if (user == "bob") return fail("credentials file is not valid JSON");
    if (user == "ann") return std::optional<AgentAccount>(AgentAccount{"ann@example.com", std::nullopt});
    if (user == "daemon" && daemon_signed_in) return std::optional<AgentAccount>(AgentAccount{"boss@example.com", std::nullopt});
    return std::optional<AgentAccount>();
  };
  // Replaces the whole member list and leaves the rest of the configuration as it was.
  auto with_members = [&](std::vector<config::ClusterMember> members) {
    auto c = config();
    c.cluster_members = config::ClusterMembersConfig{.members = std::move(members)};
    set_config(std::move(c));
  };
  with_members({ann, far});
  // Ann is already in the list, so only the node's missing id keeps the row away.
  EXPECT_EQ(member_logins_row(services_), std::nullopt);  // a node alone has no members
  services_.node_id = here;
  // Has to be in place before the check runs, since the failed login is reported in the log and
  // not in the row.
  log::Capture logs;
  // One login matches and the other fails to read. The failure is logged and does not turn the row
  // into an error.
  auto row = member_logins_row(services_);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, AiSetupCheckState::Ok) << row->detail.value_or("");
  EXPECT_NE(logs.text().find("member Claude login check failed"), std::string::npos) << logs.text();  // bob's is left out
  daemon_signed_in = true;  // members' work run as the daemon's account would bill its login
  // Ann's own login still matches; the daemon's sign-in alone is enough to turn the row from Ok to
  // Error.
  row = member_logins_row(services_);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, AiSetupCheckState::Error);
  EXPECT_TRUE(row->detail->starts_with("the daemon's own account is signed in to Claude as boss@example.com")) << *row->detail;
  // The daemon is still signed in at this point, so the error above depends on a member working
  // here.
  with_members({far});
  EXPECT_EQ(member_logins_row(services_), std::nullopt);  // nobody works here
}

TEST_F(KnowledgeDispatch, APassWhoseRunThrowsKeepsTheLastPassesRows) {
  // The first pass fills the registry with rows, which gives the failing pass something to lose.
  run(knowledge_reconcile_pass(services_));
  const auto before = setup_check_registry().checks();
  // With no rows the size comparison at the end would hold whatever the second pass did.
  ASSERT_FALSE(before.empty());
  // Throws in the middle of the pass, where a pass that cleared the registry first would leave it
  // empty or half filled.
  services_.plugin_servers = [](std::string_view) -> std::vector<daemon::plugins::PluginMcpServer> {
    throw std::runtime_error("the plugin registry is gone");
  };
  log::Capture logs;
  // `run` rethrows what a coroutine lets out, so reaching the next line shows that the pass caught
  // the exception itself.
  run(knowledge_reconcile_pass(services_));
  EXPECT_EQ(setup_check_registry().checks().size(), before.size());
  EXPECT_NE(logs.text().find("knowledge reconcile panicked"), std::string::npos) << logs.text();
}

TEST_F(KnowledgeDispatch, AnotherNodeOnANodeAloneAnswersItsRowWithTheReason) {
  const Uuid elsewhere = Uuid::v4();
  // No cluster is set in the services, so there is nobody to pass the request to.
  auto reply = ask(ClientMessage::make(cm::GetAiSetup{.node_id = elsewhere}));
  const auto* setup = reply.get<sm::AiSetup>();
  ASSERT_TRUE(setup) << to_json(reply);
  // The reply carries the id that was asked for, so the client can put the failure on that node's
  // row.
  EXPECT_EQ(setup->status.node_id, elsewhere);
  ASSERT_EQ(setup->status.checks.size(), 1u);
  EXPECT_EQ(setup->status.checks[0].key, "node");
  EXPECT_EQ(setup->status.checks[0].state, AiSetupCheckState::Error);
  // The same request now names this node, so it gets the real checks and the "node" row is gone.
  services_.node_id = elsewhere;  // its own id is served here
  const auto here = ask(ClientMessage::make(cm::GetAiSetup{.node_id = elsewhere})).get<sm::AiSetup>()->status.checks;
  EXPECT_TRUE(std::ranges::none_of(here, [](const AiSetupCheck& c) { return c.key == "node"; }));
}

TEST_F(KnowledgeDispatch, ASetUpRequestForAnotherNodeIsAskedThereWithoutItsNodeAndNeverServedHere) {
  auto peers = std::make_shared<SilentPeers>();
  services_.cluster = peers;
  services_.node_id = Uuid::v4();
  const Uuid elsewhere = Uuid::v4();
  // The read and the fix take the same way to the peer, so both are held to the same expectations.
  // The fix comes last, which the check after the loop relies on.
  for (auto request : {ClientMessage::make(cm::GetAiSetup{.node_id = elsewhere}),
                       ClientMessage::make(cm::FixAiSetup{.cli_auto_update = false, .node_id = elsewhere})}) {
    // Copied before the request is moved away, since the messages below still need it.
    const std::string kind(request.tag());
    // Emptied at the start of a round and not at its end, so the count is per request and the last
    // one is still there after the loop.
    peers->sent.clear();
    auto reply = ask(std::move(request));
    const auto* setup = reply.get<sm::AiSetup>();
    ASSERT_TRUE(setup) << to_json(reply);
    // A silent peer still gives a set-up reply under the asked node's id, with the link's error in
    // its single row.
    EXPECT_EQ(setup->status.node_id, elsewhere);
    ASSERT_EQ(setup->status.checks.size(), 1u) << kind;
    EXPECT_EQ(setup->status.checks[0].key, "node");
    EXPECT_NE(setup->status.checks[0].detail.value_or("").find("peer link closed"), std::string::npos)
        << setup->status.checks[0].detail.value_or("");
    ASSERT_EQ(peers->sent.size(), 1u) << kind;
    EXPECT_EQ(std::get<0>(peers->sent[0]), elsewhere);
    // The forwarded text is read back as a client message, which shows that the peer could parse
    // it.
    auto sent = read_client_message(std::get<1>(peers->sent[0]));
    ASSERT_TRUE(sent) << std::get<1>(peers->sent[0]);
    const auto* get = sent->get<cm::GetAiSetup>();
    const auto* fix = sent->get<cm::FixAiSetup>();
    ASSERT_TRUE(get || fix) << std::get<1>(peers->sent[0]);
    EXPECT_FALSE(get ? get->node_id : fix->node_id) << "the node serves it as its own";
    // The waiting time is part of what the peer link is given, so a change to it shows up here.
    EXPECT_EQ(std::get<2>(peers->sent[0]), std::chrono::seconds(30));
    // The second request asks for false. Had it also been served on this node, the setting would
    // have turned off.
    EXPECT_TRUE(config().knowledge.cli_auto_update) << "nothing changed here";
  }
  // After the loop `sent` holds the fix request: dropping the node id must not drop the setting
  // that was asked for.
  EXPECT_NE(std::get<1>(peers->sent[0]).find(R"("cli_auto_update":false)"), std::string::npos) << "the options go along";
}

TEST_F(KnowledgeDispatch, ASetUpRequestAPeerForwardedIsServedHereWhateverNodeItNames) {
  auto imported = config();
  imported.knowledge.imported = true;
  set_config(std::move(imported));
  // A cluster is present, so forwarding would be possible; the empty `sent` at the end shows it
  // was not tried.
  auto peers = std::make_shared<SilentPeers>();
  services_.cluster = peers;
  // One copy serves the three calls below and shares the configuration with the fixture, so the
  // saved change can be read through `config()`.
  const auto services = std::make_shared<const KnowledgeServices>(services_);  // no id of its own yet
  const Uuid elsewhere = Uuid::v4();
  // The id named is neither this node's nor known to it, yet the normal checks come back.
  // Comparing ids here would send the request on once more.
  auto read = run(handle_forwarded_ai_setup_request(services, ClientMessage::make(cm::GetAiSetup{.node_id = elsewhere})));
  ASSERT_TRUE(read.get<sm::AiSetup>()) << to_json(read);
  EXPECT_TRUE(std::ranges::none_of(read.get<sm::AiSetup>()->status.checks, [](const AiSetupCheck& c) { return c.key == "node"; }));
  auto fixed = run(handle_forwarded_ai_setup_request(
      services, ClientMessage::make(cm::FixAiSetup{.cli_auto_update = false, .node_id = elsewhere})));
  ASSERT_TRUE(fixed.get<sm::AiSetup>()) << to_json(fixed);
  EXPECT_FALSE(fixed.get<sm::AiSetup>()->status.cli_auto_update);
  // The change was made in this node's configuration and not merely echoed in the reply.
  EXPECT_FALSE(config().knowledge.cli_auto_update);
  EXPECT_TRUE(peers->sent.empty());
  // This entry point takes only the set-up kinds: a knowledge request that
  // `handle_knowledge_request` does accept is turned away here.
  auto other = run(handle_forwarded_ai_setup_request(services, ClientMessage::make(cm::ListKnowledge{})));
  EXPECT_EQ(error_of(other), "not an AI set-up request");
}

}  // namespace
}  // namespace wendro::knowledge
