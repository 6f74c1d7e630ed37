// The companies' files and answers: the roster read and checked (company and team), written
// back with its header, wake texts, and the employee's block of actions read and checked.

#include <cstdlib>
#include <ctime>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/factory/company/action_block.hpp"
#include "daemon/factory/company/roster.hpp"
#include "daemon/factory/company/roster_text.hpp"
#include "daemon/factory/company/wake.hpp"

namespace wendro::factory {
namespace {

// Takes a company from its roster file to the actions of its employees, comparing exact answers on
// the way. Roster tests turn TOML text into checked employees, with defaults and refusals, and
// turn an edit back into text that must pass the same checks. Action tests read the fenced JSON
// block in an employee's reply and then judge each action against that employee's autonomy,
// repositories and backlog duty. The final tests work out when an employee wakes next, in a fixed
// local time zone. Roster refusals begin with this path.
constexpr std::string_view kPath = ".wendro/company/company.toml";

// Gives "" for an accepted roster. An org of none checks the text as a team's roster, whose
// repositories are folder project names.
std::string roster_refusal(const std::string& text, std::optional<std::string_view> org = "acme") {
  auto r = validate_company_roster(text, org);
  return r ? "" : r.error().to_string();
}

// The extra text comes last, so it may add keys to the employee or open a sub-table such as
// [employee.backlog]. Keys of the roster itself have to stand before this text, since TOML would
// otherwise count them as the employee's.
std::string employee(std::string_view extra, std::string_view id = "dev") {
  return fmt::format("[[employee]]\nid = \"{}\"\nrole = \"roles/dev.md\"\n{}", id, extra);
}

TEST(Roster, Defaults) {
  auto r = validate_company_roster(employee(""), "acme");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->channel_hours, 24u);
  const RosterEmployee& e = r->employees.at(0);
  // Without a name of its own, an employee is called by its id.
  EXPECT_EQ(e.name, "dev");
  EXPECT_EQ(e.autonomy, CompanyAutonomy::Propose);
  EXPECT_EQ(e.daily_budget_micros, 1'000'000);
  EXPECT_EQ(e.max_turns_per_day, 12u);
  EXPECT_TRUE(e.repos.empty() && !e.wake_schedule && !e.backlog && !e.model);
  // Hours outside 1 to 168 (one week) are moved to the nearest limit, not refused: 0 becomes 1 and
  // 500 becomes 168.
  EXPECT_EQ(validate_company_roster("channel_hours = 0\n" + employee(""), "acme")->channel_hours, 1u);
  EXPECT_EQ(validate_company_roster("channel_hours = 500\n" + employee(""), "acme")->channel_hours, 168u);
  // A whole number is accepted where a fraction may stand: 2 dollars are 2,000,000 micros.
  EXPECT_EQ(validate_company_roster(employee("daily_budget_usd = 2\n"), "acme")->employees[0].daily_budget_micros, 2'000'000);
  // The amount passes because it is above 0 in dollars, but it is only 0.4 micros and is stored as
  // 0.
  EXPECT_EQ(validate_company_roster(employee("daily_budget_usd = 0.0000004\n"), "acme")->employees[0].daily_budget_micros, 0);
  EXPECT_EQ(validate_company_roster(employee("", "  lead "), "acme")->employees[0].id, "lead");
}

TEST(Roster, Refusals) {
  struct Case {
    std::string text;
    std::string refusal;  // after the path and ": "
  };
  const std::string id_rule = "employee id '{}' must be 1-32 characters of a-z, 0-9 and '-'";
  std::string twenty_one;
  // The ids e0 to e20 all differ, so the number of employees is the only rule this text breaks.
  for (int i = 0; i < 21; ++i) twenty_one += employee("", fmt::format("e{}", i));
  // The wording depends on which rule fails first. "every 30s" is taken for an interval and fails
  // on its unit, while "Every 1h" with a capital letter is not, and so gets the text that also
  // mentions cron. The role with four backslashes in C++ is two in the TOML text and one in the
  // value, as the refusal shows.
  const Case cases[] = {
      {"channel_hours = 1\n", "list at least one [[employee]]"},
      {twenty_one, "at most 20 employees"},
      {employee("", "Dev"), fmt::format(fmt::runtime(id_rule), "Dev")},
      {employee("", "-dev"), fmt::format(fmt::runtime(id_rule), "-dev")},
      {employee("", "a_b"), fmt::format(fmt::runtime(id_rule), "a_b")},
      {employee("", std::string(33, 'a')), fmt::format(fmt::runtime(id_rule), std::string(33, 'a'))},
      {employee("", "*"), fmt::format(fmt::runtime(id_rule), "*")},
      {employee("", "owner"), "'owner' is reserved"},
      {"[[employee]]\nid = \"d\"\nrole = \"/abs.md\"\n",
       "employee 'd' role '/abs.md' must be a relative path in the company repository"},
      {"[[employee]]\nid = \"d\"\nrole = \"a//b.md\"\n",
       "employee 'd' role 'a//b.md' must be a relative path in the company repository"},
      {"[[employee]]\nid = \"d\"\nrole = \"a/../b.md\"\n",
       "employee 'd' role 'a/../b.md' must be a relative path in the company repository"},
      {"[[employee]]\nid = \"d\"\nrole = \"a\\\\b.md\"\n",
       "employee 'd' role 'a\\b.md' must be a relative path in the company repository"},
      {employee("daily_budget_usd = 0\n"), "employee 'dev' daily_budget_usd must be above 0"},
      {employee("daily_budget_usd = nan\n"), "employee 'dev' daily_budget_usd must be above 0"},
      {employee("max_turns_per_day = 0\n"), "employee 'dev' max_turns_per_day must be at least 1"},
      {employee("wake = \"every 14m\"\n"), "employee 'dev' wake: 'every 14m' is shorter than 15 minutes"},
      {employee("wake = \"every 30s\"\n"), "employee 'dev' wake: 'every 30s' is not 'every <n>m' or 'every <n>h'"},
      {employee("wake = \"Every 1h\"\n"),
       "employee 'dev' wake: 'Every 1h' is not 'every <n>h' or a 5-field cron expression"},
      {employee("repos = [\"other/x\"]\n"), "employee 'dev' repos: 'other/x' is outside the organization acme"},
      {employee("repos = [\"a b\"]\n"), "employee 'dev' repos: 'a b' is not a repository name"},
      {employee("autonomy = \"observe\"\n[employee.backlog]\nmode = \"refine\"\n"),
       "employee 'dev' backlog: an employee that only observes cannot work the backlog; give it propose or act"},
      {employee("[employee.backlog]\nmode = \"refine\"\nmax_cards = 21\n"), "employee 'dev' backlog: max_cards must be 1 to 20"},
      {employee("[employee.backlog]\nmode = \"refine\"\nlabels = [\"a,b\"]\n"),
       "employee 'dev' backlog: labels: 'a,b' is not a card label"},
      {employee("") + employee("name = \"other\"\n"), "employee id 'dev' is listed twice"},
  };
  for (const Case& c : cases) EXPECT_EQ(roster_refusal(c.text), fmt::format("{}: {}", kPath, c.refusal)) << c.text;
  // Only the start is compared, up to the name of the unknown field, so whatever the message adds
  // after it may change.
  EXPECT_TRUE(roster_refusal(employee("colour = 1\n")).starts_with(".wendro/company/company.toml is not valid: unknown field `colour`"))
      << roster_refusal(employee("colour = 1\n"));
  EXPECT_EQ(roster_refusal(employee("repos = [\"\"]\n"), std::nullopt),
            ".wendro/company/company.toml: employee 'dev' repos: '' is not a folder project name");
}

TEST(Roster, RepositoriesAndWake) {
  // Three repository names become two: a bare name gets the organization, ACME is rewritten as
  // acme, and acme/Widget is dropped as a repeat of widget because case does not count.
  auto r = validate_company_roster(
      employee("repos = [\"widget\", \"ACME/gadget\", \"acme/Widget\"]\nwake = \" 0 9 * * Mon-Fri \"\n"), "acme");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->employees[0].repos, (std::vector<std::string>{"acme/widget", "acme/gadget"}));
  EXPECT_EQ(r->employees[0].wake, "0 9 * * Mon-Fri");
  // A five-field expression gets a leading 0 for the seconds, while the six-field one below is
  // kept as it is. The wake text itself keeps its five fields and loses only the outer spaces.
  EXPECT_EQ(r->employees[0].wake_schedule->cron, "0 0 9 * * Mon-Fri");

  // 15 minutes is the shortest interval allowed; 14 is refused above.
  EXPECT_EQ(parse_wake("every 15m")->interval_seconds, 900);
  EXPECT_EQ(parse_wake("every 1h")->interval_seconds, 3600);
  EXPECT_EQ(parse_wake("0 0 9 * * *")->cron, "0 0 9 * * *");
  EXPECT_TRUE(parse_wake("every xm").error().to_string().starts_with("'every xm' is not 'every <n>m' or 'every <n>h': "));
  EXPECT_TRUE(parse_wake("0 99 * * *").error().to_string().starts_with("'0 99 * * *' is not a cron expression: "));
}

TEST(Roster, WrittenWithItsHeaderAndReadBack) {
  // These are lengths in bytes. They change with any edit to the header text, so such an edit has
  // to be made here too.
  EXPECT_EQ(roster_header(true).size(), 794u);
  EXPECT_EQ(roster_header(false).size(), 796u);
  CompanyRosterEdit edit;
  edit.channel_hours = 24;
  CompanyEmployeeEdit lead;
  lead.id = " lead ";
  lead.role = "roles/lead.md";
  lead.autonomy = CompanyAutonomy::Propose;
  lead.daily_budget_micros = 2'000'000;
  lead.max_turns_per_day = 12;
  // The blank entry is dropped, and "gadget" without an organization means the same as
  // "acme/gadget". In the file both are written short, and reading the file back adds the
  // organization again.
  lead.repos = {"acme/widget", " ", "gadget"};
  // The labels come back as the single "a": " A " is a repeat once trimmed and compared without
  // case, and the empty one is dropped.
  lead.backlog = CompanyBacklogDuty{CompanyBacklogMode::Refine, 3, {"a", " A ", ""}, {}};
  edit.employees.push_back(lead);
  auto text = render_roster(edit, "acme");
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_TRUE(text->starts_with(std::string(roster_header(true)) + "\nchannel_hours = 24\n")) << *text;
  // No name was set in the edit, so no name line is written.
  EXPECT_EQ(text->find("name ="), std::string::npos);
  EXPECT_NE(text->find("\"widget\",\n    \"gadget\""), std::string::npos) << *text;  // the prefix left out
  auto back = validate_company_roster(*text, "acme");
  ASSERT_TRUE(back) << back.error().to_string();
  // The written text is read once more through the ordinary check, so a value lost or changed in
  // writing would show up here.
  EXPECT_EQ(back->employees[0].backlog->labels, std::vector<std::string>{"a"});
  EXPECT_EQ(back->employees[0].repos, (std::vector<std::string>{"acme/widget", "acme/gadget"}));
  EXPECT_EQ(back->employees[0].daily_budget_micros, 2'000'000);

  // Without an organization, "acme/widget" would be no valid entry for a team, so the list is
  // emptied. It must still be written out as an empty list.
  lead.repos.clear();
  edit.employees = {lead};
  auto team = render_roster(edit, std::nullopt);
  ASSERT_TRUE(team) << team.error().to_string();
  EXPECT_TRUE(team->starts_with(roster_header(false)));
  EXPECT_NE(team->find("repos = []"), std::string::npos) << *team;
  // The read-back refuses what the checks refuse.
  edit.employees[0].max_turns_per_day = 0;
  // Rendering checks its own text before returning it, so a bad edit gives the same refusal as a
  // bad file and yields no text to save.
  EXPECT_EQ(render_roster(edit, std::nullopt).error().to_string(),
            ".wendro/company/company.toml: employee 'lead' max_turns_per_day must be at least 1");
}

TEST(Roster, NamesAndTeamMerge) {
  // The first spelling of a name is the one kept, without its outer spaces.
  EXPECT_EQ(clean_name_list({" reviewer", "Reviewer", "", "tester"}), (std::vector<std::string>{"reviewer", "tester"}));
  EXPECT_EQ(*qualify_repo_name("site", "acme"), "acme/site");
  // The organization comes back in the spelling the caller gave, whatever case the name used.
  EXPECT_EQ(*qualify_repo_name("ACME/site", "acme"), "acme/site");
  EXPECT_EQ(qualify_repo_name("other/site", "acme").error().to_string(), "'other/site' is outside the organization acme");
  for (std::string_view bad : {"..", "acme/", "acme/a/b", "a b"})
    EXPECT_EQ(qualify_repo_name(bad, "acme").error().to_string(), fmt::format("'{}' is not a repository name", bad));

  auto member = [](std::string name, std::vector<std::string> repos) {
    CompanyEmployeeEdit e;
    e.id = e.name = std::move(name);
    e.repos = std::move(repos);
    return e;
  };
  // The edit is for project "blog" and lists only dev, which replaces the stored dev. The blogger
  // worked on this project (case does not count) and "everywhere" has no list of its own, so
  // leaving both out of the edit removes them. The shop-only employee belongs to another project
  // and stays, after the edited ones.
  const std::vector<CompanyEmployeeEdit> stored{member("shop-only", {"shop"}), member("blogger", {"Blog"}),
                                                member("everywhere", {}), member("dev", {"shop"})};
  std::vector<std::string> names;
  for (const auto& e : merge_team_roster({member("dev", {"blog"})}, stored, " blog ")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"dev", "shop-only"}));
}

// The single repository, acme/widget, is what "widget" in the action tests refers to.
RosterEmployee worker(CompanyAutonomy autonomy, std::optional<CompanyBacklogDuty> backlog = std::nullopt) {
  RosterEmployee e;
  e.id = "dev";
  e.name = "dev";
  e.autonomy = autonomy;
  e.repos = {"acme/widget"};
  e.backlog = std::move(backlog);
  return e;
}

// Text before and after the block lets a test see what is left of a reply once the block is taken
// out.
std::string block(std::string_view json) { return fmt::format("Done.\n```wendro-company\n{}\n```\nThanks", json); }

TEST(ActionBlock, Reading) {
  // A reply without the company's fence is a success that holds nothing, which callers must tell
  // apart from a malformed block.
  EXPECT_EQ(*parse_action_block("no block\n```json\n[]\n```"), std::nullopt);
  const char* kNotClosed = "the wendro-company block is not closed with ```";
  EXPECT_EQ(parse_action_block("```wendro-company \n[]\n```").error().to_string(), kNotClosed);
  EXPECT_EQ(parse_action_block("```wendro-company\n[]\n").error().to_string(), kNotClosed);
  auto list = parse_action_block(block(R"([{"type":"remember","text":"x"}])"));
  // A bare list and an object with an "actions" list are both accepted and read the same.
  auto object = parse_action_block(block(R"({"actions":[{"type":"remember","text":"x"}]})"));
  ASSERT_TRUE(list && object);
  EXPECT_EQ((*list)->size(), 1u);
  EXPECT_EQ((*object)->size(), 1u);
  // Unknown fields are refused both beside "actions" and inside an action, and so are an unknown
  // type, a missing text and anything after the JSON.
  for (const char* bad : {R"({"actions":[],"more":1})", R"([{"type":"dance"}])", R"([{"type":"remember"}])",
                          R"([{"type":"remember","text":"x","extra":1}])", R"([] trailing)"})
    EXPECT_TRUE(parse_action_block(block(bad)).error().to_string().starts_with("the wendro-company block is not valid: "))
        << bad;

  // Card actions and other actions have separate limits, so 12 notes and 40 promotions pass
  // together as 52 actions. Each entry ends in a comma: the accepted case cuts off the last one,
  // and the other two use it to add a 13th note or a 41st promotion.
  std::string actions = "[";
  for (int i = 0; i < 12; ++i) actions += R"({"type":"remember","text":"x"},)";
  for (int i = 0; i < 40; ++i) actions += R"({"type":"promote_card","card":"abcd"},)";
  EXPECT_TRUE(parse_action_block(block(actions.substr(0, actions.size() - 1) + "]")));
  EXPECT_EQ(parse_action_block(block(actions + R"({"type":"remember","text":"x"}])")).error().to_string(),
            "the wendro-company block has more than 12 actions");
  EXPECT_EQ(parse_action_block(block(actions + R"({"type":"promote_card","card":"abcd"}])")).error().to_string(),
            "the wendro-company block has more than 40 card actions");
}

std::vector<std::string> refusals_of(std::string_view json, const RosterEmployee& e,
                                     std::optional<std::string_view> project = std::nullopt) {
  // This is 2027-01-15T08:00:00Z, the moment that the sleep_until cases are written around.
  const Timestamp now(1'800'000'000, 0);
  auto actions = parse_action_block(block(json));
  EXPECT_TRUE(actions && *actions) << json;
  // EXPECT_TRUE records a failure but carries on, so this return keeps the code below from
  // dereferencing a missing list.
  if (!actions || !*actions) return {"unreadable"};
  // A second employee with the id "qa" is added so that messages have a colleague to go to; it is
  // otherwise a copy of the first.
  RosterEmployee colleague = e;
  colleague.id = "qa";
  return validate_actions(std::move(**actions), e, {e, colleague}, project, now).refusals;
}

TEST(ActionBlock, Checks) {
  const RosterEmployee propose = worker(CompanyAutonomy::Propose);
  const RosterEmployee observe = worker(CompanyAutonomy::Observe);
  struct Case {
    const char* json;
    const RosterEmployee* employee;
    std::vector<std::string> refusals;
  };
  // Names are exact: "owner" and "*" are valid receivers, but "Owner" is an unknown colleague. A
  // proposed card may depend only on a lower index, so card 0 cannot depend on 0. A sleep ending
  // exactly now is already past, and the limit of 7 days falls on 2027-01-22T08:00:00Z, so one
  // second later is too far.
  const Case cases[] = {
      {R"([{"type":"message","to":"dev","text":"hi"}])", &propose, {"a message to yourself"}},
      {R"([{"type":"message","to":"owner","text":"hi"},{"type":"message","to":"*","text":"hi"},
          {"type":"message","to":"qa","text":"hi"}])", &propose, {}},
      {R"([{"type":"message","to":"Owner","text":"hi"}])", &propose, {"no colleague 'Owner'"}},
      {R"([{"type":"message","to":"qa","text":"  "}])", &propose, {"message is empty"}},
      {R"([{"type":"file_task","repo":"widget","title":"t","body":"b"}])", &observe,
       {"your autonomy is observe: you may not file tasks"}},
      {R"([{"type":"file_task","repo":"gizmo","title":"t","body":"b"}])", &propose,
       {"'gizmo' is not one of your repositories"}},
      {R"([{"type":"file_task","repo":"widget","title":"t","body":"b","goal":"xyz!"}])", &propose,
       {"'xyz!' is not a goal id: use the id the board lists"}},
      {R"([{"type":"file_task","repo":"widget","title":"","body":"b"}])", &propose, {"a task title must be 1-200 characters"}},
      {R"([{"type":"ask_owner","question":"q","options":["a","b","c","d","e","f","g"]}])", &propose,
       {"a question with more than 6 options"}},
      {R"([{"type":"ask_owner","question":"q","options":[" "]}])", &propose, {"an empty or overlong option"}},
      {R"([{"type":"propose_project","repo":"new","like":"widget","tasks":[{"title":"a","body":"","depends_on":[0]}]}])",
       &propose, {"card 0 of the proposal may only depend on earlier cards"}},
      {R"([{"type":"propose_project","repo":"widget","like":"widget"}])", &propose,
       {"'widget' is one of your repositories: file its tasks with file_task"}},
      {R"([{"type":"refine_card","card":"abcd","title":"t"}])", &propose, {"you have no backlog duty: you may not change cards"}},
      {R"([{"type":"promote_card","card":"abcd"}])", &propose, {"you have no backlog duty: you may not move cards"}},
      {R"([{"type":"remember","text":"note"},{"type":"sleep_until","at":"2027-01-15T08:00:00Z"}])", &propose,
       {"sleep_until is in the past"}},
      {R"([{"type":"sleep_until","at":"2027-01-22T08:00:01Z"}])", &propose, {"sleep_until is more than 7 days away"}},
  };
  for (const Case& c : cases) EXPECT_EQ(refusals_of(c.json, *c.employee), c.refusals) << c.json;

  // A project company files tasks on its own board only.
  EXPECT_EQ(refusals_of(R"([{"type":"file_task","repo":"other","title":"t","body":"b"}])", propose, "acme/widget"),
            std::vector<std::string>{"tasks go to this project's board only: use \"repo\": \"acme/widget\", not 'other'"});
  // A blank repo means the project's own board and is accepted.
  EXPECT_TRUE(refusals_of(R"([{"type":"file_task","repo":" ","title":"t","body":"b"}])", propose, "acme/widget").empty());
}

TEST(ActionBlock, CardCap) {
  // The limit of 3 counts different cards, not actions. Three cards are refined and two of them
  // promoted, and "AAAA" is the same card as "aaaa", so five actions still use only three places.
  const RosterEmployee promoter = worker(CompanyAutonomy::Act, CompanyBacklogDuty{CompanyBacklogMode::Promote, 3, {}, {}});
  EXPECT_TRUE(refusals_of(R"([{"type":"refine_card","card":"aaaa","title":"t"},{"type":"refine_card","card":"bbbb","title":"t"},
      {"type":"refine_card","card":"cccc","title":"t"},{"type":"promote_card","card":"AAAA"},{"type":"promote_card","card":"bbbb"}])",
                          promoter)
                  .empty());
  // The malformed id "zz" is refused without taking a place, which leaves room for aaaa, bbbb and
  // cccc. " DDDD " is then the fourth card, and its refusal shows the id trimmed and in lower
  // case.
  EXPECT_EQ(refusals_of(R"([{"type":"refine_card","card":"zz","title":"t"},{"type":"refine_card","card":"aaaa","title":"t"},
      {"type":"refine_card","card":"bbbb","title":"t"},{"type":"refine_card","card":"cccc","title":"t"},
      {"type":"promote_card","card":" DDDD "}])",
                        promoter),
            (std::vector<std::string>{"'zz' is not a card id: use the id from your brief's Backlog list",
                                      "card dddd: you work at most 3 backlog cards a turn"}));
  // A promote duty includes refining, as above, but a refine duty does not include promoting. A
  // refine_card that carries no new value is refused as well.
  const RosterEmployee refiner = worker(CompanyAutonomy::Act, CompanyBacklogDuty{CompanyBacklogMode::Refine, 3, {}, {}});
  EXPECT_EQ(refusals_of(R"([{"type":"promote_card","card":"aaaa"},{"type":"refine_card","card":"aaaa"}])", refiner),
            (std::vector<std::string>{"your backlog duty is refine: the owner moves cards to Ready",
                                      "refine_card aaaa changes nothing"}));
}

TEST(ActionBlock, OwnerReplyAndAnswers) {
  const std::string reply = block(R"([{"type":"remember","text":"x"}])");
  // The first dereference opens the result, the second the optional list inside it.
  auto actions = **parse_action_block(reply);
  EXPECT_EQ(owner_reply_text(reply, actions), "Done.\n\nThanks");
  // Once the actions hold a message to the owner, the text around the block is no longer taken as
  // the reply.
  actions.push_back(Action{Action::Message{"owner", "hi"}});
  EXPECT_EQ(owner_reply_text(reply, actions), std::nullopt);
  EXPECT_EQ(owner_reply_text("  ", {}), std::nullopt);

  const Timestamp now(1'800'000'000, 0);
  CompanyAsk answered;
  answered.id = *Uuid::parse("abcd0000-0000-4000-8000-000000000001");
  answered.answer = "yes";
  // 604,800 seconds are 7 days, the oldest an answer may be. It is still found at this age, and
  // one second later it is refused.
  answered.answered_at = Timestamp(now.seconds() - 604800, 0);
  CompanyAsk open;
  open.id = *Uuid::parse("abce0000-0000-4000-8000-000000000002");
  const std::vector<CompanyAsk> asks{answered, open};
  // An id may be shortened to its beginning, here "abcd", and is compared without outer spaces or
  // case. The result points into the list passed in, so that list must outlive it.
  EXPECT_EQ(*find_owner_answer(asks, " ABCD ", now), &asks[0]);
  EXPECT_EQ(find_owner_answer(asks, "abce", now).error().to_string(), "the owner has not answered 'abce' yet");
  // An empty id is the beginning of every id, so with two questions it is ambiguous.
  EXPECT_EQ(find_owner_answer(asks, "", now).error().to_string(), "'' matches several questions");
  EXPECT_EQ(find_owner_answer(asks, "ffff", now).error().to_string(), "no owner question has the id 'ffff'");
  EXPECT_EQ(find_owner_answer(asks, "abcd", Timestamp(now.seconds() + 1, 0)).error().to_string(),
            "the owner answered 'abcd' more than 7 days ago");
}

}  // namespace
}  // namespace wendro::factory

namespace wendro::factory {
namespace {

// Sets the process's time zone for one test, and puts the earlier one back.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    // The value is copied because setting TZ again may invalidate the pointer that getenv
    // returned.
    if (const char* tz = std::getenv("TZ")) before_ = tz;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~LocalZone() {
    // An unset TZ must be removed again, not set to "", since an empty TZ means UTC instead of the
    // system's own zone.
    if (before_)
      ::setenv("TZ", before_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set before the test.
  std::optional<std::string> before_;
};

// The text must be a valid RFC 3339 time, as the result is dereferenced without a look.
Timestamp utc(const char* text) { return *Timestamp::parse_rfc3339(text); }

TEST(ActionBlock, ATurnTheOwnerStartedIsTheOwners) {
  auto from = [](std::vector<std::string> senders) {
    CompanyTurn t;
    t.from = std::move(senders);
    return turn_from_owner(t);
  };
  // One sender with the owner's id is enough, whoever else is on the list.
  EXPECT_TRUE(from({"pm", "owner"}));
  EXPECT_FALSE(from({"Owner"})) << "the reserved id, exactly";
  EXPECT_FALSE(from({}));
}

TEST(WakeSchedule, NextWake) {
  // Cron times are read in the local zone, so the zone is fixed here. The object needs a name: an
  // unnamed one would be destroyed at the end of this line and put the old zone back.
  const LocalZone berlin("Europe/Berlin");
  const WakeSchedule hourly = *parse_wake("every 1h");
  const Timestamp now = utc("2026-06-10T12:00:00Z");
  // An employee that has never had a turn is due at once on an interval; a cron schedule instead
  // waits for its next time.
  EXPECT_EQ(next_wake(hourly, std::nullopt, now), now);
  EXPECT_EQ(next_wake(hourly, utc("2026-06-10T10:00:00Z"), now), now);  // overdue
  // An interval counts from the last turn: 11:50 plus one hour is 12:50.
  EXPECT_EQ(next_wake(hourly, utc("2026-06-10T11:50:00Z"), now), utc("2026-06-10T12:50:00Z"));

  const WakeSchedule nine = *parse_wake("0 0 9 * * *");
  // 08:59:59 and 09:00:00 local (CEST, UTC+2).
  EXPECT_EQ(next_wake(nine, std::nullopt, utc("2026-06-10T06:59:59Z")), utc("2026-06-10T07:00:00Z"));
  // A start exactly on the scheduled time does not count, so the result is 09:00 on the next day.
  EXPECT_EQ(next_wake(nine, std::nullopt, utc("2026-06-10T07:00:00Z")), utc("2026-06-11T07:00:00Z"));
  // A last turn later than now (the clock went back): the search starts after it.
  EXPECT_EQ(next_wake(nine, utc("2026-06-10T08:00:00Z"), utc("2026-06-10T06:00:00Z")), utc("2026-06-11T07:00:00Z"));
  // 02:30 does not exist on 29 March 2026 in Berlin: the next wake is 02:30 on the 30th.
  const WakeSchedule half_two = *parse_wake("30 2 * * *");
  // The search starts at 00:00 local time on the 29th. By the 30th Berlin is on UTC+2, which makes
  // 02:30 there 00:30 UTC; in the October case below it is back on UTC+1, which gives 01:30.
  EXPECT_EQ(next_wake(half_two, std::nullopt, utc("2026-03-28T23:00:00Z")), utc("2026-03-30T00:30:00Z"));
  // 02:30 happens twice on 25 October 2026: that night is passed over too.
  EXPECT_EQ(next_wake(half_two, std::nullopt, utc("2026-10-24T23:00:00Z")), utc("2026-10-26T01:30:00Z"));
  // Never (30 February) and unreadable: a day later.
  const Timestamp base = utc("2026-06-10T12:00:00Z");
  EXPECT_EQ(next_wake(*parse_wake("0 0 0 30 2 *"), std::nullopt, base), utc("2026-06-11T12:00:00Z"));
  // The schedule is built by hand because parse_wake would refuse "bad". Waiting a day keeps an
  // unusable schedule from making the employee due again at once.
  EXPECT_EQ(next_wake(WakeSchedule{std::nullopt, "bad"}, std::nullopt, base), utc("2026-06-11T12:00:00Z"));
  // Day 2 of the week is Monday, as "Mon" is.
  const Timestamp sunday = utc("2026-06-14T12:00:00Z");
  // 15 June 2026 is a Monday, and 09:00 in Berlin is 07:00 UTC.
  EXPECT_EQ(next_wake(*parse_wake("0 9 * * 2"), std::nullopt, sunday), utc("2026-06-15T07:00:00Z"));
  EXPECT_EQ(next_wake(*parse_wake("0 9 * * 2-6"), std::nullopt, sunday),
            next_wake(*parse_wake("0 9 * * Mon-Fri"), std::nullopt, sunday));
  // In an ordinary crontab 0 is Sunday and 1 is Monday, so day numbers taken from one mean other
  // days here. Names such as Mon mean the same in both.
  EXPECT_FALSE(parse_wake("0 9 * * 0"));  // days count from 1
}

}  // namespace
}  // namespace wendro::factory
