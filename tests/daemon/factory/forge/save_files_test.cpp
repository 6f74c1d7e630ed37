// The Files tab on a forge project against the loopback forge: the repository's files listed and
// read from the project's mirror, and a save committed on a fresh branch of its own, pushed with
// the account's credential and proposed as one pull request; the refusals push nothing.

#include <gtest/gtest.h>

#include "daemon/factory/handlers/file_requests.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "tests/daemon/factory/forge/forge_files_fixture.hpp"
#include "util/log/capture.hpp"

namespace wendro::factory {
namespace {

using namespace testing;
namespace cm = client_message;
namespace sm = server_message;

// The config file that main already holds, with the text `check = "make"`. Cases on it therefore
// exercise update and remove, while AGENTS.md, absent from main, exercises add.
const std::string kRules = ".wendro/factory/factory.toml";

class ForgeFiles : public ForgeFilesFixture {
 protected:
  // Flattens the outcome into one string, so a case can match an accepted or a refused save by its
  // prefix. A missing text asks for the file's removal; a missing revision says the client saw no
  // file when it opened the path.
  std::string save(const Uuid& id, const std::string& path, std::optional<std::string> text, std::optional<std::string> revision) {
    cm::SaveFactoryFile request;
    request.request_id = "s";
    request.file = FactoryFileRef{FactoryFileRef::ProjectRepo{id, path}};
    request.text = std::move(text);
    request.revision = std::move(revision);
    auto r = await(save_repo_file_request(*engine_, std::move(request)));
    return r ? "ok: " + *r : "refused: " + r.error().to_string();
  }
  // A refused read fails the test but still returns an empty FactoryFileText, so the caller's
  // later expectations run without touching an error value.
  sm::FactoryFileText read(const Uuid& id, const std::string& path) {
    cm::ReadFactoryFile request;
    request.request_id = "r";
    request.file = FactoryFileRef{FactoryFileRef::ProjectRepo{id, path}};
    auto r = await(read_repo_file_request(*engine_, std::move(request)));
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r->get<sm::FactoryFileText>() : sm::FactoryFileText{};
  }
  // Given "main:path" this is the file's blob id, the value used as a revision. Given a bare
  // branch name it is the commit id instead, which the parent check below relies on.
  std::string blob(const std::string& ref) { return git("rev-parse " + ref); }
  // One short name a line for what lies under refs/heads/factory, where saves put their branches;
  // empty when there is none.
  std::string file_branches() { return git("for-each-ref refs/heads/factory --format='%(refname:short)'"); }
};

// The name is the first eight characters of the id and the time down to the second. Adding one
// second to 10:20:59 must carry into the minute, so 102059 becomes 102100. Two names for one
// project within the same second would be equal.
TEST(FilesBranchName, IsTheProjectsPrefixAndTheUtcSecond) {
  const Uuid id = Uuid::parse("a1b2c3d4-1111-4111-8111-111111111111").value();
  const Timestamp at = Timestamp::parse_rfc3339("2026-12-18T10:20:59Z").value();
  EXPECT_EQ(files_branch_name(id, at), "factory/files-a1b2c3d4-20261218102059");
  EXPECT_EQ(files_branch_name(id, at.plus_nanos(1'000'000'000)), "factory/files-a1b2c3d4-20261218102100");
}

// The repository gets one more file that the tab shows and one that it does not; the listing must
// hold the first and leave out docs/README.md.
TEST_F(ForgeFiles, TheMirrorListsAndReadsTheDefaultBranchsFiles) {
  contents_->put(kRepo, ".claude/agents/reviewer.md", "Review it.\n");
  contents_->put(kRepo, "docs/README.md", "not shown\n");
  const auto p = project(std::nullopt, std::nullopt);
  cm::ListFactoryFiles list;
  list.request_id = "l";
  list.scope = FactoryFilesScope{FactoryFilesScope::Project{p.id}};
  ASSERT_TRUE(lists_through_mirror(*engine_, list));
  auto listed = await(list_repo_files_request(*engine_, list));
  ASSERT_TRUE(listed) << listed.error().to_string();
  const auto& files = *listed->get<sm::FactoryFiles>();
  EXPECT_EQ(files.repo, kRepo);
  EXPECT_EQ(files.branch, "main");
  std::string rows;
  // Each row is the path, whether the file exists and the number of its save kind. The rows are
  // compared as one string, so their order counts too.
  for (const auto& f : files.files) {
    const auto* repo = std::get_if<FactoryFileRef::ProjectRepo>(&f.file.v);
    rows += (repo ? repo->path : "overlay") + (f.exists ? " yes " : " no ") + std::to_string(static_cast<int>(f.save)) + "\n";
  }
  // The numbers are taken from the enum, so reordering its values does not break the expected
  // rows.
  const std::string pr = std::to_string(static_cast<int>(FactoryFileSave::PullRequest));
  const std::string wendro = std::to_string(static_cast<int>(FactoryFileSave::Wendro));
  // The two overlay rows come first and are saved by Wendro itself. The fixed repository paths are
  // listed even when absent, marked "no", and the agent file found in the repository follows them.
  EXPECT_EQ(rows, "overlay no " + wendro + "\noverlay no " + wendro + "\n" + kRules + " yes " + pr + "\n.wendro/factory/risk.toml no " + pr +
                      "\nAGENTS.md no " + pr + "\nCLAUDE.md no " + pr + "\n.claude/agents/reviewer.md yes " + pr + "\n");

  const auto rules = read(p.id, kRules);
  EXPECT_EQ(rules.text, "check = \"make\"\n");
  // The revision is the blob id on main, which a later save hands back to show which text was
  // edited.
  EXPECT_EQ(rules.revision, blob("main:" + kRules));
  // An absent file is a successful read with neither text nor revision, not a refusal: read()
  // would fail the test on one.
  const auto missing = read(p.id, "AGENTS.md");
  EXPECT_EQ(missing.text, std::nullopt);
  EXPECT_EQ(missing.revision, std::nullopt);
}

// Runs an add, an update and a remove one after another, and follows each from the reply to the
// pull request, the pushed commit and what is left on disk.
TEST_F(ForgeFiles, EachSaveIsOnePullRequestFromItsOwnBranch) {
  struct Case {
    std::string path;
    std::optional<std::string> text;
    bool opened;  // whether the client read an existing file
    std::string verb;
    std::string on_branch;  // the file's text on the new branch; "-" for none
  };
  // The add sends CRLF line ends and trailing blanks and expects the plain sentence. The remove
  // still finds the rules file after the update, because that update went to a branch and main did
  // not move.
  const std::vector<Case> cases = {
      {"AGENTS.md", "Be brief.\r\n\r\n  ", false, "add", "Be brief."},
      {kRules, "check = \"make test\"", true, "update", "check = \"make test\""},
      {kRules, std::nullopt, true, "remove", "-"},
  };
  // Starts before the first save, since the scan at the end must cover the log lines of all three.
  log::Capture logs;
  std::size_t posts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb);
    const auto p = project(std::nullopt, std::nullopt);  // a project of its own: a branch of its own
    // An add passes no revision; the other two pass the blob id the client would have been given
    // on reading the file.
    const auto revision = c.opened ? std::optional<std::string>(blob("main:" + c.path)) : std::nullopt;
    const std::string saved = save(p.id, c.path, c.text, revision);
    ASSERT_TRUE(saved.starts_with("ok: Opened #")) << saved;
    EXPECT_NE(saved.find(" with " + c.path + ": "), std::string::npos) << saved;
    // The expected count grows by one a case, so a second post for the same save fails here.
    EXPECT_EQ(pull_posts(), ++posts);
    // stoull stops at the first character that is no digit: "ok: Opened #12 with AGENTS.md" gives
    // 12. The prefix was asserted above, so the cut starts right after the "#".
    const std::uint64_t number = std::stoull(saved.substr(std::string("ok: Opened #").size()));

    std::optional<fake_forge::GhIssue> pull;
    for (auto& i : pulls())
      if (i.number == number) pull = i;
    ASSERT_TRUE(pull);
    const std::string prefix = "factory/files-" + p.id.to_string().substr(0, 8) + "-";
    ASSERT_TRUE(pull->head.starts_with(prefix)) << pull->head;
    // Fourteen is the length of the time part, as in 20261218102059. The check holds the name's
    // shape without knowing the second of the save.
    EXPECT_EQ(pull->head.size(), prefix.size() + 14) << pull->head;
    EXPECT_EQ(pull->base, "main");
    EXPECT_EQ(pull->title, "chore: " + c.verb + " " + c.path);
    EXPECT_EQ(pull->body, "Changes `" + c.path + "` from the Files tab of the Wendro factory.\n\n---\nOpened by the Wendro factory.\n"
                              "<!-- wendro-factory:files=" + pull->head + " -->");
    EXPECT_EQ(git("log -1 --format='%s|%an' " + pull->head), "chore: " + c.verb + " " + c.path + "|Wendro Factory");
    EXPECT_EQ(git("rev-parse " + pull->head + "^") , blob("main")) << "one commit on the default branch";
    // A removed file is looked up with ls-tree, which prints nothing for a path the commit does
    // not hold, while cat-file would fail on it.
    if (c.on_branch == "-")
      EXPECT_EQ(git("ls-tree --name-only " + pull->head + " -- " + c.path), "");
    else
      EXPECT_EQ(git("cat-file blob " + pull->head + ":" + c.path), c.on_branch);
    // A mark left behind would have the project's next save refused as busy.
    EXPECT_FALSE(engine_->inflight(p.id));
    const auto home = platform::lookup_account(std::string(kRunAs));
    ASSERT_TRUE(home);
    EXPECT_FALSE(fs::exists(fs::path(home->home) / ".wendro-factory" / ("files-" + p.id.to_string()))) << "the clone is removed";
  }
  EXPECT_EQ(git("cat-file blob main:" + kRules), "check = \"make\"") << "the default branch waits for the owner's merge";

  // The token reached git only in its header and GitHub only as its bearer, and no log holds it.
  EXPECT_TRUE(fake_forge::requests_holding(fake_.received(), kToken).empty());
  const std::string logged = logs.text();
  EXPECT_EQ(logged.find(kToken), std::string::npos) << logged;
  // Finding the save's own line shows that the capture worked; without it, a log with no token in
  // it would prove nothing.
  EXPECT_NE(logged.find("project config file saved"), std::string::npos) << logged;
}

TEST_F(ForgeFiles, RefusalsPushNothingAndLeaveTheProjectFree) {
  const auto p = project(std::nullopt, std::nullopt);
  // This project is stored a second time so that the engine sees the changed delivery.
  FactoryProject forked = project(std::nullopt, std::nullopt);
  forked.delivery.v = FactoryDelivery::ForkPullRequest{};
  ASSERT_TRUE(store_project(*engine_, forked));
  const auto busy = project(std::nullopt, std::nullopt);
  ASSERT_TRUE(engine_->try_mark_inflight(busy.id));
  const std::string rules_blob = blob("main:" + kRules);
  // Forty digits, the form of a full blob id, but not the id of the rules file on main.
  const std::string stale = "0123456789012345678901234567890123456789";

  struct Case {
    Uuid project;
    std::string path;
    std::optional<std::string> text, revision;
    std::string refusal;
  };
  // Each case breaks one rule and keeps the others. The broken TOML comes with the current
  // revision, so it is not refused as stale. The rules file with no revision claims to be new
  // though it exists; AGENTS.md with a revision claims to have been read though it does not. The
  // last case's missing revision agrees with main, leaving nothing to remove as the reason.
  const std::vector<Case> cases = {
      {p.id, "docs/README.md", std::nullopt, std::nullopt, "the Files tab cannot write docs/README.md"},
      {forked.id, "AGENTS.md", "x", std::nullopt, "the factory only forks this repository; it cannot change its files"},
      {p.id, kRules, "check = [", rules_blob, "invalid " + kRules},
      {busy.id, "AGENTS.md", "x", std::nullopt, "the project is busy with a dry run or another publish; try again in a moment"},
      {p.id, kRules, "check = \"x\"", stale, kRules + " changed since you opened it; reload it and edit again"},
      {p.id, kRules, "check = \"x\"", std::nullopt, kRules + " changed since you opened it; reload it and edit again"},
      {p.id, "AGENTS.md", "x", stale, "AGENTS.md changed since you opened it; reload it and edit again"},
      {p.id, "AGENTS.md", std::nullopt, std::nullopt, "AGENTS.md does not exist on main"},
  };
  for (const auto& c : cases) {
    const std::string saved = save(c.project, c.path, c.text, c.revision);
    // Only the start is compared, so a refusal may go on with details such as the parser's
    // message.
    EXPECT_TRUE(saved.starts_with("refused: " + c.refusal)) << saved;
  }
  EXPECT_EQ(pull_posts(), 0u);
  EXPECT_EQ(file_branches(), "") << "nothing pushed";
  EXPECT_FALSE(engine_->inflight(p.id));
  EXPECT_TRUE(engine_->inflight(busy.id)) << "another's mark is left alone";
  // The test set this mark itself, so no save clears it.
  engine_->clear_inflight(busy.id);
}

}  // namespace
}  // namespace wendro::factory
