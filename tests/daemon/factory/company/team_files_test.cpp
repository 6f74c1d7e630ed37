// The folder team's files as the Files tab edits them, the employee folders, the tasks an
// employee files inside a goal, the board an employee's brief lists, and the roster's names.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "daemon/factory/company/folder_team.hpp"
#include "daemon/factory/company/owner_actions.hpp"
#include "daemon/factory/company/roster_text.hpp"
#include "daemon/factory/company/turns/actions.hpp"
#include "daemon/factory/company/turns/brief.hpp"
#include "daemon/factory/company/turns/notices.hpp"
#include "daemon/factory/handlers/file_requests.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "util/crypto/bytes.hpp"
#include "util/crypto/hash.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;

// Recomputes a stamp here as the hex SHA-256 of the text, so a test can check the stored stamp
// against a value it didn't get from the store.
std::string stamp(std::string_view text) { return crypto::sha256_hex(crypto::as_bytes(text)); }

// Names roles/Lead.md, while the starter team's prompt is roles/lead.md. Saving it therefore needs
// a prompt that isn't written yet, and then drops the starter's. It already ends in one newline,
// so it reads back byte for byte.
constexpr std::string_view kRoster = "[[employee]]\nid = \"lead\"\nrole = \"roles/Lead.md\"\n";

// An engine with one saved folder project and no team until a test calls start(). The helpers turn
// results into plain strings and lists, so a test compares whole answers, refusals included.
class TeamFiles : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    project_ = saved(folder_project("shop"));
  }
  // The ASSERT in here returns from this helper only: a failed start is recorded, but the calling
  // test carries on.
  void start() {
    auto r = handle_company_owner_action(*engine_, CompanyScope{CompanyScope::Project{project_.id}}, CompanyAction{CompanyAction::InitRepo{}});
    ASSERT_TRUE(r) << r.error().to_string();
  }
  // Gives the success message or the error's text, so both outcomes are compared alike. `from` is
  // the stamp the caller last read. Without one the caller claims the file is new, which is
  // refused once the file exists. A missing `text` asks for deletion.
  std::string save(std::string_view path, std::optional<std::string> text, std::optional<std::string> from) {
    auto r = save_folder_team_file(*engine_, path, text, from);
    return r ? *r : r.error().to_string();
  }
  // Keeps two outcomes apart: an error fails the test, while a file that doesn't exist is an empty
  // optional and no failure.
  std::optional<FolderTeamFile> read(std::string_view path) {
    auto r = read_folder_team_file(*engine_, path);
    EXPECT_TRUE(r) << r.error().to_string();
    return r.value_or(std::nullopt);
  }
  // A missing file gives an empty string. Passed on as `from`, that is still a stamp and not the
  // same as std::nullopt.
  std::string stamp_of(std::string_view path) {
    auto f = read(path);
    return f ? f->stamp : std::string();
  }
  // Writes each entry as its path plus its marks, in the order " missing", " read-only". The
  // std::get throws if an entry is not a team file, so the list must hold nothing else.
  std::vector<std::string> listed() {
    auto files = folder_team_files(*engine_);
    EXPECT_TRUE(files) << files.error().to_string();
    std::vector<std::string> out;
    for (const FactoryFileEntry& e : files.value_or(std::vector<FactoryFileEntry>{}))
      out.push_back(std::get<FactoryFileRef::LocalTeam>(e.file.v).path + (e.exists ? "" : " missing") +
                    (e.save == FactoryFileSave::ReadOnly ? " read-only" : ""));
    return out;
  }
  FactoryProject project_;
};

// Before the team is started the roster is still listed, as a file to come, but reading it finds
// nothing and even a new prompt is refused.
TEST_F(TeamFiles, WithoutATeamTheRosterIsListedMissingAndNothingSaves) {
  EXPECT_EQ(listed(), (std::vector<std::string>{"company.toml missing read-only"}));
  EXPECT_FALSE(read("company.toml"));
  EXPECT_EQ(save("roles/a.md", "x", std::nullopt), "start the folder team first");
}

TEST_F(TeamFiles, ARosterNamesOnlyWrittenPromptsAndDropsThoseItNoLongerNames) {
  start();
  EXPECT_EQ(listed(), (std::vector<std::string>{"company.toml", "roles/lead.md"}));
  // Taken before any save. The refused roster save and the prompt save both leave the roster
  // alone, so this stamp is still good for the save that succeeds further down.
  const std::string old_roster = stamp_of("company.toml");
  // The starter's roles/lead.md exists at this point, so the refusal also shows that role paths
  // are matched with their case.
  EXPECT_EQ(save("company.toml", std::string(kRoster), old_roster), "write the role prompt roles/Lead.md first, then name it in the roster");
  // Sent with CRLF line ends and a blank line at the end; stored with LF and a single final
  // newline, as the read below shows.
  EXPECT_EQ(save("roles/Lead.md", "Lead the team.\r\nKindly.\r\n\r\n", std::nullopt), "Saved for every folder project");
  const auto prompt = read("roles/Lead.md");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->text, "Lead the team.\nKindly.\n");
  // The stamp covers the normalised text, not the bytes that were sent. An editor has to take the
  // new stamp from a read, since hashing its own input could give another value.
  EXPECT_EQ(prompt->stamp, stamp("Lead the team.\nKindly.\n")) << "the stamp of the stored text";
  // No stamp means "this file is new", which stopped being true with the save above.
  EXPECT_EQ(save("roles/Lead.md", "again", std::nullopt), "roles/Lead.md changed since you opened it; reload it and edit again");
  EXPECT_EQ(save("company.toml", std::string(kRoster), stamp("something else")),
            "company.toml changed since you opened it; reload it and edit again");
  EXPECT_EQ(save("company.toml", std::string(kRoster), old_roster), "Saved for every folder project");
  EXPECT_EQ(listed(), (std::vector<std::string>{"company.toml", "roles/Lead.md"})) << "the starter's prompt is no longer named";
  EXPECT_EQ(read("company.toml")->text, std::string(kRoster));
  // Uses a fresh stamp, so the refusal comes from the content (a number where the role path
  // belongs) and not from a stale edit. Only the start of the message is pinned, as the rest is
  // the parser's detail.
  const std::string bad = save("company.toml", "[[employee]]\nrole = 3\n", stamp_of("company.toml"));
  EXPECT_TRUE(bad.starts_with("invalid folder team roster: ")) << bad;
  // This roster parses, but a path segment that starts with a dot is not a plain one. The answer
  // names the employee, so the owner can find the entry.
  const std::string hidden_role = save("company.toml", "[[employee]]\nid = \"lead\"\nrole = \"roles/.x.md\"\n", stamp_of("company.toml"));
  EXPECT_EQ(hidden_role, "the role prompt of 'lead' must be a .md path of plain segments, not 'roles/.x.md'");
  // The team as a folder project's company sees the saved roster.
  const auto roster = folder_team_roster(*engine_, project_);
  // Guards the index below, and shows that the two refused saves left the saved roster in place.
  ASSERT_EQ(roster.employees.size(), 1u);
  EXPECT_EQ(roster.employees[0].role, "roles/Lead.md");
}

// The cases run in order against one store. The refused saves of roles/a.md must leave it absent,
// or its one successful save, which carries no stamp, would be answered as a changed file.
TEST_F(TeamFiles, EveryFileIsCheckedForItsPathTextAndSizeBeforeAnythingIsStored) {
  start();
  const std::string roster = stamp_of("company.toml");
  struct Case {
    std::string path;
    // std::nullopt asks for the file to be deleted.
    std::optional<std::string> text;
    std::string answer;
  };
  // Sizes are measured after normalising. The accepted roles/a.md is sent as 19,999 + 5 = 20,004
  // bytes; the blank line at its end is dropped and one newline stays, which makes exactly 20,000.
  // The roster's limit is tried one byte over, at 262,145.
  const std::vector<Case> cases = {
      {"roles/a.md", std::nullopt, "the folder team's files cannot be deleted"},
      {"company.toml", std::nullopt, "the folder team's files cannot be deleted"},
      {"roles/a.md", "\n \r\n\n", "roles/a.md is empty"},
      {"roles/.hidden.md", "x", "a role prompt is a .md path of plain segments, not 'roles/.hidden.md'"},
      {"roles//a.md", "x", "a role prompt is a .md path of plain segments, not 'roles//a.md'"},
      {"/a.md", "x", "a role prompt is a .md path of plain segments, not '/a.md'"},
      {"roles/a.txt", "x", "a role prompt is a .md path of plain segments, not 'roles/a.txt'"},
      {"roles/a.md", std::string(20001, 'a'), "roles/a.md is longer than 20000 bytes"},
      {"roles/a.md", std::string(19999, 'a') + "\r\n  \n", "Saved for every folder project"},  // 20,000 once normalised
      {"roles/dev_lead-2.md", "x", "Saved for every folder project"},
      {"company.toml", std::string(262145, 'a'), "company.toml is longer than 262144 bytes"},
  };
  // Every save goes without a stamp. For company.toml, which exists, the expected answers are
  // still about deletion and size, so those checks come before the check for a changed file.
  for (const Case& c : cases) EXPECT_EQ(save(c.path, c.text, std::nullopt), c.answer) << c.path;
  EXPECT_EQ(read("roles/a.md")->text.size(), 20000u);
  EXPECT_EQ(stamp_of("company.toml"), roster) << "the roster untouched";
}

TEST_F(TeamFiles, TheFilesTabListsTheSettingsThenTheTeamAndReadsTeamFilesWithTheirStamps) {
  start();
  // The handler's answer has two layers: an empty optional when the scope is not its own, and
  // inside it a result that is a reply or an error. Both are tested before the reply is opened.
  auto listing = list_folder_team_files_request(*engine_, client_message::ListFactoryFiles{FactoryFilesScope{FactoryFilesScope::FolderTeam{}}, "r1"});
  ASSERT_TRUE(listing && *listing) << (listing ? listing->error().to_string() : "not listed");
  const auto* files = (*listing)->get<server_message::FactoryFiles>();
  ASSERT_TRUE(files);
  // The factory settings, the roster and the starter's one role prompt, in that order. The count
  // guards the indexes below.
  ASSERT_EQ(files->files.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<FactoryFileRef::FactorySettings>(files->files[0].file.v));
  EXPECT_EQ(files->files[1].file, FactoryFileRef{FactoryFileRef::LocalTeam{"company.toml"}});
  EXPECT_EQ(files->files[1].kind, FactoryFileKind::Roster);
  EXPECT_EQ(files->files[2].kind, FactoryFileKind::Role);
  EXPECT_FALSE(files->repo);
  // A project's scope is not the folder team's, so this handler leaves the request unanswered.
  EXPECT_FALSE(list_folder_team_files_request(*engine_, client_message::ListFactoryFiles{FactoryFilesScope{FactoryFilesScope::Project{project_.id}}, "r2"}));

  auto text = read_factory_file_request(*engine_, client_message::ReadFactoryFile{FactoryFileRef{FactoryFileRef::LocalTeam{"roles/lead.md"}}, "r3"});
  ASSERT_TRUE(text) << text.error().to_string();
  const auto* read = text->get<server_message::FactoryFileText>();
  ASSERT_TRUE(read && read->text && read->revision);
  // The revision sent to the client is the stamp of the text in the same reply, so the client can
  // hand it back as it is when saving.
  EXPECT_EQ(*read->revision, stamp(*read->text));
  // A team file that doesn't exist is a normal reply without text, not an error, so the caller has
  // to look at the text itself.
  auto none = read_factory_file_request(*engine_, client_message::ReadFactoryFile{FactoryFileRef{FactoryFileRef::LocalTeam{"roles/no.md"}}, "r4"});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->get<server_message::FactoryFileText>()->text);
}

TEST_F(TeamFiles, ATaskNamingAGoalLandsInsideItAndATaskTitledAsAnOpenGoalIsNotFiledAgain) {
  const FactoryCard goal = card(project_, "Checkout flow", FactoryColumn::Ready);
  RosterEmployee dev;
  dev.id = "dev";
  // Files a task as dev with a fresh proposal id on each call, so the outcomes below depend on the
  // title, the goal reference and the flags, not on a repeated proposal.
  const auto task = [&](std::string title, std::optional<std::string> goal_ref) {
    CompanyProposal p{Uuid::v4(), "dev", "shop", std::move(title), "body", CompanyProposalState::Open, Timestamp::now(), std::nullopt};
    return file_company_task(*engine_, project_, dev, p, goal_ref, true);
  };
  // One switch for every flag, whatever its name. It is shared because the engine is a fixture
  // member and keeps the lambda after this test's locals are gone.
  auto goals_on = std::make_shared<bool>(true);
  engine_->bind_flags([goals_on](std::string_view) { return *goals_on; });
  // A goal is named by the first eight characters of its id, the same short id that the brief's
  // board shows.
  auto part = task("Pay button", goal.id.to_string().substr(0, 8));
  ASSERT_TRUE(part) << part.error().to_string();
  EXPECT_EQ(stored(*part).parent_id, goal.id);
  EXPECT_EQ(stored(*part).column, FactoryColumn::Ready);
  // Titles are compared without regard to case or repeated spaces, so "checkout  FLOW" is the open
  // "Checkout flow". The call succeeds and gives the existing card's id.
  auto again = task("checkout  FLOW", std::nullopt);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, goal.id) << "the open goal's card, nothing filed";
  // An unknown goal is an error. The task is not quietly filed as a card of its own.
  auto missing = task("Other", std::string("ffffffff"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "no open goal 'ffffffff' on this project");
  // Without checklists and goals every task is a card of its own.
  *goals_on = false;
  // The same title as the open goal, which with the flags off no longer holds the task back: a new
  // card without a parent is made.
  auto plain = task("Checkout flow", std::nullopt);
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_NE(*plain, goal.id);
  EXPECT_FALSE(stored(*plain).parent_id);
}

// The second argument of board_card_entry says whether goals are on. With goals on, a card inside
// a goal gives no entry; with goals off it gets a line like any other, without a short id.
TEST(BriefBoard, GoalsShowTheirShortIdsAndTheParagraphOnlyWhileGoalsAreOn) {
  FactoryCard goal, part;
  goal.id = Uuid::v4();
  goal.title = "Goal";
  part.id = Uuid::v4();
  part.parent_id = goal.id;
  // Set only so that the entry's `held` mark can be checked below.
  part.hold = FactoryHold{};
  ASSERT_FALSE(board_card_entry(part, true)) << "a goal's part is left out";
  ASSERT_TRUE(board_card_entry(part, false));
  EXPECT_FALSE(board_card_entry(part, false)->short_id);
  EXPECT_TRUE(board_card_entry(part, false)->held);
  EXPECT_EQ(board_card_entry(goal, true)->short_id, goal.id.to_string().substr(0, 8));
  EXPECT_EQ(board_card_entry(goal, true)->column, "backlog");

  EmployeeBrief b;
  b.employee.id = b.employee.name = "lead";
  b.project_name = "shop";
  // Forty cards without a short id, and so no goal paragraph. The goal added later is the 41st,
  // one more than the brief lists.
  for (int i = 0; i < 40; ++i) b.board.push_back({"ready", "card", std::nullopt, false});
  const std::string paragraph =
      "\nThese are goals: each holds its own parts. When a task you file is a piece of one of them, add `\"goal\": \"<its id>\"` to "
      "the `file_task` so it lands inside that goal; file a new goal only for work none of them covers. A task with the title of an "
      "open goal is not filed again.\n";
  // Pins the paragraph's length too, so a rewording that changes it has to be repeated here.
  EXPECT_EQ(paragraph.size(), 275u);
  EXPECT_EQ(turn_brief(b).find("These are goals"), std::string::npos);
  b.board.push_back(*board_card_entry(goal, true));
  const std::string text = turn_brief(b);
  // The goal itself is cut from the list and counted in "and 1 more", yet its short id still
  // brings the paragraph, which follows that line directly.
  EXPECT_NE(text.find("- and 1 more\n" + paragraph + "\n"), std::string::npos) << "the 41st card's id is enough: " << text;
}

// The prefix is matched without regard to case ("acme/" strips "Acme/api"), and a repository of
// another owner keeps its full name. With or without a prefix, names are trimmed and blank ones
// dropped.
TEST(RosterNames, RepositoriesLoseTheirOrganisationOnlyWithAPrefix) {
  const std::vector<std::string> repos = {"Acme/api", "  web ", "other/tool", "   "};
  EXPECT_EQ(strip_owner_prefix(repos, "acme/"), (std::vector<std::string>{"api", "web", "other/tool"}));
  EXPECT_EQ(strip_owner_prefix(repos, std::nullopt), (std::vector<std::string>{"Acme/api", "web", "other/tool"}));
}

TEST(EmployeeFolders, AreMadeLevelByLevelThroughPlainDirectoriesOnly) {
  db::testing::TempDir dir;
  const Uuid company = Uuid::v4();
  auto made = employee_dir(dir.path(), company, "lead");
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(*made, dir.path() / "company" / company.to_string() / "lead");
  EXPECT_TRUE(fs::is_directory(*made));
  EXPECT_TRUE(employee_dir(dir.path(), company, "lead")) << "made again: the same folder";

  // A regular file where dev's folder belongs: it must be refused, not replaced or used.
  std::ofstream(dir.path() / "company" / company.to_string() / "dev") << "x";
  auto file = employee_dir(dir.path(), company, "dev");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().to_string(), (dir.path() / "company" / company.to_string() / "dev").string() + " is not a plain directory");
  fs::create_directory(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "company" / company.to_string() / "ops");
  EXPECT_FALSE(employee_dir(dir.path(), company, "ops")) << "a link to a folder elsewhere";
  // None of these is a single plain folder name. Joined to the company's folder, ".." would lead
  // to the level above, "a/b" two levels down, and an empty name to the company's folder itself.
  for (const char* name : {"..", "a/b", ""}) EXPECT_FALSE(employee_dir(dir.path(), company, name)) << name;

  // remove_path takes the link, never what it points to, and a missing path is no error.
  std::ofstream(dir.path() / "elsewhere" / "keep") << "x";
  ASSERT_TRUE(remove_path(dir.path() / "company" / company.to_string() / "ops"));
  EXPECT_TRUE(fs::exists(dir.path() / "elsewhere" / "keep"));
  // symlink_status looks at the link itself, where a plain fs::exists would follow it to its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "company" / company.to_string() / "ops")));
  EXPECT_TRUE(remove_path(dir.path() / "nothing-here"));
  // The folder still holds the company's tree, so the removal has to be recursive.
  ASSERT_TRUE(remove_path(dir.path() / "company"));
  EXPECT_FALSE(fs::exists(dir.path() / "company"));
}

}  // namespace
}  // namespace wendro::factory
