// Naming teams and employees on the board, and the requests the team tools build.

#include <gtest/gtest.h>

#include "client/factory/teams.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "tests/client/factory/board_fixture.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::factory {
namespace {

using namespace testing;
namespace cm = client_message;

// Builds a board with two teams and checks what the team tools make of typed JSON arguments: a
// request with a label, a changed roster, or an error text. team_board adds the teams to the
// shared fixture, args parses the arguments, and table rows compare the outcome as one string,
// with "error: " in front of failures. After each table a few requests are opened to check the
// message itself, since a correct label does not prove correct contents. This account id links the
// Site project to the organization's team, so both places in team_board must use it.
const Uuid kAccount = id("ac000000-0000-4000-8000-000000000000");

// The name differs from the id, "Employee ada" against "ada", so a lookup by one cannot pass for a
// lookup by the other.
CompanyEmployee employee(std::string id, CompanyAutonomy autonomy = CompanyAutonomy::Act) {
  CompanyEmployee e;
  e.id = id;
  e.name = "Employee " + id;
  e.autonomy = autonomy;
  return e;
}

// The Site project's organization "acme" (reported by two nodes) and Demo's project team.
FactoryBoard team_board() {
  auto b = board_fixture();
  // std::get throws if the fixture's second project is no longer a forge project. The account set
  // here is what lets "Site" stand for the acme team in the tables below.
  std::get<FactoryProjectSource::Forge>(b.projects[1].source.v).account_id = kAccount;
  FactoryCompany org{.scope = {CompanyScope::Organization{.account_id = kAccount}}};
  org.company.repo = "acme/company";
  // ada is on both teams, bo on acme alone and cy on Demo alone. That spread decides which calls
  // below can leave out the team.
  org.company.employees = {employee("ada"), employee("bo", CompanyAutonomy::Observe)};
  // The duty cases start from these values: a limit or label list missing from the arguments keeps
  // the 4 or the "ui" set here.
  org.company.employees[0].backlog = CompanyBacklogDuty{.mode = CompanyBacklogMode::Refine, .max_cards = 4, .labels = {"ui"}};
  FactoryCompany project{.scope = {CompanyScope::Project{.project_id = kDemo}}};
  project.company.employees = {employee("ada"), employee("cy")};
  FactorySnapshot second;
  // Both nodes carry the same organization, so collecting without merging would give three teams
  // instead of two.
  second.companies = {org};
  b.nodes[0].companies = {org, project};
  b.nodes.push_back(second);
  return b;
}

// The text must be valid JSON, because the parse result is dereferenced directly.
json::Value args(std::string_view text) { return *json::parse(text); }

TEST(FactoryTeams, NamesAndRequests) {
  const auto b = team_board();
  const auto teams = collect_factory_teams(b);
  // Stops the test before teams[0] and teams[1] are read from a shorter list.
  ASSERT_EQ(teams.size(), 2u);
  EXPECT_EQ(teams[0].name, "acme");
  EXPECT_EQ(teams[1].name, "Demo");
  // A team goes by its name, its repository or a project it covers, whatever the letter case.
  // Without one, the employee settles it if a single team has them: cy leads to Demo, while ada
  // fits both and needs a team.
  const struct {
    std::string tool, args, out;
  } cases[] = {
      {"wendro_factory_team_action", R"({"action": "wake", "employee": "cy"})", "cy on Demo"},
      {"wendro_factory_team_action", R"({"action": "pause", "team": "ACME"})", "acme"},
      {"wendro_factory_team_action", R"({"action": "pause", "team": "Site"})", "acme"},
      {"wendro_factory_team_action", R"({"action": "resume", "team": "acme/company"})", "acme"},
      {"wendro_factory_team_message", R"({"to": "*", "text": "hi", "team": "demo"})", "to everyone on Demo"},
      {"wendro_factory_team_message", R"({"to": "bo", "text": " hi ", "about_project": "Site"})", "to bo on acme"},
      {"wendro_factory_team_action", R"({"action": "pause"})", "error: several teams fit (acme, Demo); name one with team"},
      {"wendro_factory_team_action", R"({"action": "wake", "employee": "ada"})", "error: several teams fit (acme, Demo); name one with team"},
      {"wendro_factory_team_action", R"({"action": "Wake", "employee": "ada"})", "error: unknown action 'Wake': use wake, pause or resume"},
      {"wendro_factory_team_action", R"({"action": "pause", "employee": "ada"})", "error: employee is only for wake; pause acts on the whole team"},
      {"wendro_factory_team_action", R"({"action": "wake"})", "error: wake needs employee"},
      {"wendro_factory_team_action", R"({"action": "wake", "employee": "Ada", "team": "acme"})", "error: acme has no employee 'Ada'"},
      {"wendro_factory_team_action", R"({"action": "pause", "team": "nobody"})", "error: no team named 'nobody'; `wendro factory team list` shows them"},
      {"wendro_factory_team_message", R"({"to": "cy", "text": "x", "about_project": "Site"})", "error: the Demo team only takes messages about its own project"},
      {"wendro_factory_team_message", R"({"to": "bo", "text": "x", "about_project": "Demo"})", "error: Demo is not a project of acme"},
      {"wendro_factory_team_message", R"({"to": "cy", "text": "  "})", "error: text is required"},
  };
  // Actions and employee ids do keep their letter case, so "Wake" and "Ada" fail where the team
  // "ACME" is found.
  for (const auto& c : cases) {
    auto built = build_team_request(c.tool, b, args(c.args), "mcp-team-1");
    EXPECT_EQ(built ? built->label : "error: " + built.error().to_string(), c.out) << c.args;
  }
  // No team is given: bo is on acme alone, so the scope compared below must be that of teams[0].
  auto message = build_team_request("wendro_factory_team_message", b, args(R"({"to": "bo", "text": " hi "})"), "r");
  ASSERT_TRUE(message);
  const auto* sent = message->message.get<cm::SendCompanyMessage>();
  EXPECT_EQ(sent->text, "hi");
  EXPECT_EQ(sent->scope, teams[0].company->scope);
  // One character over the limit of 8000. The first raw string stops just after the opening quote
  // of the text, and the last piece closes the quote and the object.
  EXPECT_EQ(build_team_request("wendro_factory_team_message", b, args(R"({"to": "bo", "text": ")" + std::string(8001, 'x') + "\"}"), "r")
                .error()
                .to_string(),
            "the message is longer than 8000 characters");
  // The plain fixture has no team at all, which gives a different error from a choice between
  // several.
  EXPECT_EQ(build_team_request("wendro_factory_team_action", board_fixture(), args(R"({"action": "pause"})"), "r").error().to_string(),
            "no company or project team; the owner starts one in the Factory view");
}

TEST(FactoryTeams, BacklogDutyWrittenIntoTheRoster) {
  const auto b = team_board();
  // The summary reads mode, limit, labels, skipped labels. Leaving labels out keeps ui, while an
  // empty list clears it. cy has no duty yet, so the limit falls back to 3, and "Docs", "docs" and
  // " " shrink to the first spelling alone. Demo's team is called "folder projects" here, unlike
  // in the requests above.
  const struct {
    std::string args, out;
  } cases[] = {
      {R"({"employee": "ada", "team": "acme", "mode": "promote", "max_cards": 5})", "acme ada promote 5 labels=ui"},
      {R"({"employee": "ada", "team": "acme", "mode": "refine", "labels": []})", "acme ada refine 4"},
      {R"({"employee": "cy", "mode": "refine", "labels": ["Docs", "docs", " "], "skip_labels": ["later"]})",
       "folder projects cy refine 3 labels=Docs skip=later"},
      {R"({"employee": "ada", "team": "acme", "mode": "off"})", "acme ada off"},
      {R"({"employee": "bo", "mode": "off"})", "acme bo off"},
      {R"({"employee": "bo", "mode": "refine"})", "error: bo only observes; give it propose or act autonomy before a backlog duty"},
      {R"({"employee": "ada", "team": "acme", "mode": "off", "labels": []})",
       "error: mode off turns the duty off; it takes no card limit or labels"},
      {R"({"employee": "cy", "mode": "refine", "max_cards": 21})", "error: max_cards must be 1-20"},
      {R"({"employee": "cy", "mode": "refine", "max_cards": 3.5})", "error: max_cards must be a whole number"},
      {R"({"employee": "cy", "mode": "refine", "labels": ["a,b"]})", "error: a backlog label is 1-50 characters without commas, not 'a,b'"},
      {R"({"employee": "ada", "mode": "refine"})", "error: 'ada' is on several teams (acme, folder projects); name one with team"},
      {R"({"employee": "zed", "mode": "refine"})", "error: no employee 'zed' on any team; `wendro factory team list` shows them"},
      {R"({"employee": "cy", "mode": "often"})", "error: 'often' is not a backlog mode: off, refine or promote"},
  };
  // Turning a duty off works for bo, who has none and only observes; setting one is what needs
  // more autonomy.
  for (const auto& c : cases) {
    auto change = build_backlog_duty(b, args(c.args), "mcp-roster-1");
    EXPECT_EQ(change ? fmt::format("{} {} {}", change->team, change->employee, change->summary) : "error: " + change.error().to_string(),
              c.out)
        << c.args;
  }
  // The whole roster goes back, the other employees unchanged.
  auto change = build_backlog_duty(b, args(R"({"employee": "ada", "team": "acme", "mode": "off"})"), "r");
  ASSERT_TRUE(change);
  // std::get throws if the owner action is something other than a saved roster. The reference
  // looks into change, which has to outlive it.
  const auto& roster = std::get<CompanyAction::SaveRoster>(change->message.get<cm::CompanyOwnerAction>()->action.v).roster;
  ASSERT_EQ(roster.employees.size(), 2u);
  // Off removes the duty altogether; no duty with an off mode stays behind.
  EXPECT_EQ(roster.employees[0].backlog, std::nullopt);
  EXPECT_EQ(roster.employees[1].id, "bo");
  // employee() defaults to Act, so finding Observe here shows that bo's stored record was carried
  // over and not rebuilt from defaults.
  EXPECT_EQ(roster.employees[1].autonomy, CompanyAutonomy::Observe);
}

}  // namespace
}  // namespace wendro::client::factory
