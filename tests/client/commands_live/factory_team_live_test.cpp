// The team commands against a real folder team: the team started as the owner starts it in the
// Factory view, its roster and a colleague's role prompt written with `wendro factory files`,
// then `team list`, `team backlog`, `team message`, `team pause`, `team resume` and `team wake`
// answer with the daemon's texts and change what the board shows.

#include <cstdlib>
#include <regex>

#include "protocol/company/company.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/client/commands_live/factory_live_fixture.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::client {
namespace {

using namespace factory_live;

const std::string kRoster =
    "channel_hours = 24\n"
    "\n"
    "[[employee]]\n"
    "id = \"lead\"\n"
    "name = \"Lead\"\n"
    "role = \"roles/lead.md\"\n"
    "autonomy = \"propose\"\n"
    "wake = \"every 15m\"\n"
    "daily_budget_usd = 1.0\n"
    "max_turns_per_day = 6\n"
    "\n"
    "[[employee]]\n"
    "id = \"dev\"\n"
    "name = \"Developer\"\n"
    "role = \"roles/dev.md\"\n"
    "autonomy = \"act\"\n"
    "daily_budget_usd = 1.0\n"
    "max_turns_per_day = 6\n";

class FactoryTeamLive : public FactoryCommandsFixture {
 protected:
  // No agent turn must reach a real agent program: the fake one answers with an empty script.
  void SetUp() override {
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    FactoryCommandsFixture::SetUp();
  }
  void TearDown() override {
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    FactoryCommandsFixture::TearDown();
  }
  void configure() override {
    const fs::path script = root_ / "agent-script";
    std::ofstream(script) << "";
    std::ofstream(config_, std::ios::app) << "\n[env]\nFAKE_AGENT_SCRIPT = \"" << script.string() << "\"\n"
                                          << "\n[agents.claude]\nbin = \"" << WENDRO_TEST_BINARY_DIR << "/fixtures/fake_agent\"\n";
  }
  Ran wendro_with_input(const std::vector<std::string>& args, const std::string& input) {
    return run_client(kWendro, args, input, std::chrono::seconds(30));
  }
  // What the owner's "Start a team" button sends; the client has no command for it.
  void start_folder_team(const std::string& project) {
    testing::WsClient ws(port_);
    ASSERT_TRUE(ws.connected());
    ws.send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"team live test"})");
    ASSERT_TRUE(ws.next_of_type("auth_result"));
    const auto id = Uuid::parse(project);
    ASSERT_TRUE(id);
    ws.send_text(R"({"type":"company_owner_action","scope":)" + rec::to_json(CompanyScope{CompanyScope::Project{*id}}) +
                 R"(,"action":)" + rec::to_json(CompanyAction{CompanyAction::InitRepo{}}) + R"(,"request_id":"start"})");
    const auto reply = ws.next_of_type("factory_action_result");
    ASSERT_TRUE(reply);
    ASSERT_NE(reply->find("Started a team with a lead"), std::string::npos) << *reply;
  }
  // `team list --json` once the board shows what `seen` wants (the snapshot lags a change).
  std::string team_json_when(const std::function<bool(const std::string&)>& seen, std::string_view what) {
    std::string json;
    EXPECT_TRUE(test_support::eventually([&] { return seen(json = wendro({"factory", "team", "list", "--json"}).out); },
                                         std::chrono::seconds(30), what))
        << json;
    return json;
  }
};

TEST_F(FactoryTeamLive, AFolderTeamSavedThroughTheFilesCommandsIsListedMessagedPausedWokenAndGivenADuty) {
  const auto added = wendro({"factory", "project", "add", "--folder", checkout_.string(), "--name", "Demo"});
  ASSERT_EQ(added.status, 0) << added.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(added.out, m, std::regex("([0-9a-f-]{36}) Demo"))) << added.out;
  start_folder_team(m[1]);
  if (HasFatalFailure()) return;
  // Paused first so that no wake starts a turn while the roster changes under it.
  const auto paused = wendro({"factory", "team", "pause"});
  EXPECT_EQ(paused.status, 0) << paused.err;
  EXPECT_EQ(paused.out, "Paused: Demo\n");

  // The roster names only role prompts already written, so the colleague's prompt goes first.
  const auto role = wendro_with_input({"factory", "files", "write", "--folder-team", "--path", "roles/dev.md", "--stdin"},
                                      "# Role: Developer\n\nBuild what the lead files.\n");
  ASSERT_EQ(role.status, 0) << role.out << role.err;
  const auto roster = wendro_with_input({"factory", "files", "write", "--folder-team", "--stdin"}, kRoster);
  ASSERT_EQ(roster.status, 0) << roster.out << roster.err;

  team_json_when([](const std::string& j) { return j.find("\"dev\"") != std::string::npos; }, "dev on the board");
  const auto listed = wendro({"factory", "team", "list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, fmt::format("{:<20} {:<16} {:<20} {:<9} {:<16} BACKLOG\n", "TEAM", "ID", "NAME", "AUTONOMY", "WAKE") +
                            fmt::format("{:<20} {:<16} {:<20} {:<9} {:<16} {}\n", "Demo", "lead", "Lead", "propose", "every 15m", "off") +
                            fmt::format("{:<20} {:<16} {:<20} {:<9} {:<16} {}\n", "Demo", "dev", "Developer", "act", "messages", "off"));

  const auto duty = wendro({"factory", "team", "backlog", "dev", "--mode", "promote", "--max-cards", "5", "--label", "docs"});
  EXPECT_EQ(duty.status, 0) << duty.err;
  // The roster is shared by every folder project, so the duty is on the folder projects' team.
  EXPECT_EQ(duty.out, "Saved for every folder project: dev on folder projects has backlog duty promote 5 labels=docs\n");
  const auto with_duty = team_json_when([](const std::string& j) { return j.find("\"promote\"") != std::string::npos; },
                                        "the duty on the board");
  EXPECT_NE(with_duty.find("\"max_cards\": 5"), std::string::npos) << with_duty;
  EXPECT_NE(with_duty.find("\"paused\": true"), std::string::npos) << with_duty;
  EXPECT_NE(wendro({"factory", "team", "list"}).out.find(fmt::format("{:<20} {:<16} {:<20} {:<9} {:<16} {}\n", "Demo", "dev",
                                                                     "Developer", "act", "messages", "promote 5 labels=docs")),
            std::string::npos);

  // Each answer is the daemon's text and what it did to.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } actions[] = {
      {{"factory", "team", "message", "lead", "Ship the README first."}, "Sent: to lead on Demo\n"},
      {{"factory", "team", "message", "*", "Stand-up at ten."}, "Sent: to everyone on Demo\n"},
      {{"factory", "team", "resume", "--team", "demo"}, "Resumed: Demo\n"},
      {{"factory", "team", "wake", "dev"}, "Waking: dev on Demo\n"},
  };
  for (const auto& a : actions) {
    SCOPED_TRACE(a.args[2]);
    const auto ran = wendro(a.args);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, a.out);
  }
  team_json_when([](const std::string& j) { return j.find("\"paused\": false") != std::string::npos; }, "the team resumed");

  const struct {
    std::vector<std::string> args;
    std::string err;
  } refusals[] = {
      {{"factory", "team", "wake", "nobody"}, "no employee 'nobody' on any team; `wendro factory team list` shows them"},
      {{"factory", "team", "pause", "--team", "Other"}, "no team named 'Other'; `wendro factory team list` shows them"},
      {{"factory", "team", "backlog", "dev", "--mode", "off", "--max-cards", "2"},
       "mode off turns the duty off; it takes no card limit or labels"},
      {{"factory", "team", "message", "lead", std::string(8001, 'x')}, "the message is longer than 8000 characters"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.err);
    const auto ran = wendro(r.args);
    EXPECT_NE(ran.status, 0) << ran.out;
    EXPECT_NE(ran.err.find(r.err), std::string::npos) << ran.err;
  }
}

}  // namespace
}  // namespace wendro::client
