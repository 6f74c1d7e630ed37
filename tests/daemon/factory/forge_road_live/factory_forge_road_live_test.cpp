// A forge project's run through a real daemon, real git and the fake agent, against the
// loopback GitHub: the linked board imports issue #1, the run claims the issue, pushes its
// branch, opens a pull request with its marker and tier label, re-runs failed CI once, waits
// for green, and merges at the pushed head once the owner says so, releasing its claim. A
// forge outage in the middle changes nothing of that: one pull request, one claim. The token
// reaches the forge only in its header. A repository with its issues turned off still runs a
// plain task, asking for its issue once an hour. Forge runs work as a factory OS account,
// which only root can make.

#include <thread>

#include "tests/daemon/factory/forge_road_live/forge_run_fixture.hpp"

namespace wendro::daemon::process_test {
namespace {

TEST_F(FactoryForgeRoad, AnIssueRunsFromClaimToMergedAtThePushedHead) {
  // The agent writes code with its test; the reviewer passes it.
  agent_script_lines({"* sh printf 'echo hello\\n' > hello.sh && printf 'sh hello.sh | grep -q hello\\n' > hello_test.sh && git add "
                      "hello.sh hello_test.sh && git commit -qm 'feat: hello'",
                      "* result Added hello.sh with its test.",
                      "%reviewer. result ```json\\n{\"findings\": [], \"tier\": \"t1\", \"walkthrough\": \"Adds hello.sh.\", \"questions\": "
                      "[]}\\n```"});
  const auto [project, card_id] = linked_issue_card();
  ASSERT_FALSE(card_id.empty());

  // Step 2: Ready; the forge goes down for a while as the run starts.
  outage_.start(std::chrono::seconds(15));
  ASSERT_EQ(move_to_ready(card_id), "ok: Moved");
  ASSERT_TRUE(test_support::eventually([&] { return !comments().empty(); }, 180s, "the claim comment")) << slurp(stderr_of(0));
  const json::Value run = run_of(card_id);
  const std::string run_id = text(run, "id");
  EXPECT_TRUE(comments()[0].ends_with("<!-- wendro-factory-claim account=" + kAccount + " card=" + card_id + " run=" + run_id +
                                      " state=active -->"))
      << comments()[0];
  EXPECT_TRUE(test_support::eventually(
      [&] {
        auto labels = model_->with([](GithubModel& m) { return m.issues_["acme/widget"][1].labels; });
        return labels == std::vector<std::string>{"wendro-factory", "wendro: in progress"};
      },
      30s, "the issue's labels"));

  // Step 3: the pull request, its footer, its tier label, its head the pushed branch.
  ASSERT_TRUE(run_reaches(card_id, "ci_wait", 300s));
  ASSERT_EQ(pulls().size(), 1u);
  const fake_forge::GhIssue pull = pulls()[0];
  EXPECT_TRUE(pull.body.ends_with("<!-- wendro-factory:item=" + run_id + " -->")) << pull.body;
  EXPECT_EQ(pull.labels, std::vector<std::string>{"factory:t1"});
  const std::string pushed = run_output("git -C " + bare_.string() + " rev-parse " + pull.head).substr(0, 40);
  EXPECT_EQ(pull.head_sha, pushed);

  // Step 4: red CI is re-run once; green goes to the owner.
  model_->add_run("acme/widget", pushed, "ci", {fake_forge::GhJob{0, "test", "failure", "boom"}});
  ASSERT_TRUE(run_shows(card_id, [](const json::Value& r) { return text(r, "detail") == "CI failed; re-running the failed jobs once to rule out a flake."; },
                        "the flake re-run", 120s));
  EXPECT_EQ(model_->with([](GithubModel& m) { return m.runs_["acme/widget"].at(0).reruns; }), 1u);
  model_->with([&](GithubModel& m) {
    m.runs_["acme/widget"].clear();
    return 0;
  });
  model_->add_run("acme/widget", pushed, "ci", {fake_forge::GhJob{0, "test", "success", "ok"}});
  ASSERT_TRUE(run_reaches(card_id, "review_wait", 180s));

  // The owner's merge: at the pushed head, then merged, the claim released.
  EXPECT_EQ(item_action(project, run_id, "merge").substr(0, 3), "ok:");
  ASSERT_TRUE(run_reaches(card_id, "merged", 120s));
  auto merges = model_->with([](GithubModel& m) { return m.merges_; });
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].sha, pushed);
  // The claim released, then the issue closed by the merge.
  ASSERT_TRUE(test_support::eventually([&] { return comments().size() >= 2; }, 60s, "the issue's closing comment"));
  ASSERT_EQ(comments().size(), 2u) << "one claim comment through the outage";
  EXPECT_NE(comments()[0].find("stopped working on this issue (merged)."), std::string::npos) << comments()[0];
  EXPECT_EQ(comments()[1], fmt::format("Resolved by #{}, merged by the Wendro factory.", pull.number));
  EXPECT_EQ(pulls().size(), 1u) << "one pull request through the outage";

  // Step 7: the token only ever in the header; every git request carried it.
  expect_secret_only_in_headers();
}

TEST_F(FactoryForgeRoad, CiStillRedAfterItsRerunSettlesSendsTheFailedJobsToTheAgent) {
  const fs::path prompts = root_ / "prompts.jsonl";
  std::ofstream(prompts) << "";
  fs::permissions(prompts, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
  agent_script_lines({"* record " + prompts.string(),
                      "* sh printf 'echo hello\\n' > hello.sh && git add hello.sh && git commit -qm 'feat: hello'",
                      "* result Added hello.sh.",
                      "%reviewer. result ```json\\n{\"findings\": [], \"tier\": \"t1\", \"walkthrough\": \"Adds hello.sh.\", \"questions\": "
                      "[]}\\n```"});
  const auto [project, card_id] = linked_issue_card();
  ASSERT_FALSE(card_id.empty());
  ASSERT_EQ(move_to_ready(card_id), "ok: Moved");
  ASSERT_TRUE(run_reaches(card_id, "ci_wait", 300s));
  ASSERT_EQ(pulls().size(), 1u);
  const std::string pushed = pulls()[0].head_sha;

  model_->add_run("acme/widget", pushed, "ci", {fake_forge::GhJob{0, "test", "failure", "boom"}});
  ASSERT_TRUE(run_shows(card_id, [](const json::Value& r) { return text(r, "detail") == "CI failed; re-running the failed jobs once to rule out a flake."; },
                        "the flake re-run", 120s));
  // The re-run fails again; the run waits for it to settle, then the clock moves past that.
  model_->with([&](GithubModel& m) {
    m.runs_["acme/widget"].clear();
    return 0;
  });
  model_->add_run("acme/widget", pushed, "ci", {fake_forge::GhJob{0, "test", "failure", "still boom"}});
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(text(run_of(card_id), "state"), "ci_wait") << "the fix waits for the re-run to settle";
  move_factory_clock(181s);
  ASSERT_TRUE(run_reaches(card_id, "ci_fixing", 120s));
  ASSERT_TRUE(test_support::eventually([&] { return slurp(prompts).find("## ci / test") != std::string::npos; }, 120s,
                                       "the CI fix turn"))
      << slurp(prompts);
  EXPECT_NE(slurp(prompts).find("still boom"), std::string::npos) << slurp(prompts);
}

TEST_F(FactoryForgeRoad, AChangeToCiWorkflowsIsPushedOnlyOnceTheOwnerApprovesIt) {
  agent_script_lines({"* sh mkdir -p .github/workflows && printf 'on: push\\n' > .github/workflows/ci.yml && git add .github && git commit "
                      "-qm 'ci: workflow'",
                      "* result Added the CI workflow.",
                      "%reviewer. result ```json\\n{\"findings\": [], \"tier\": \"t1\", \"walkthrough\": \"Adds CI.\", \"questions\": "
                      "[]}\\n```"});
  const auto [project, card_id] = linked_issue_card();
  ASSERT_FALSE(card_id.empty());
  ASSERT_EQ(move_to_ready(card_id), "ok: Moved");
  ASSERT_TRUE(run_reaches(card_id, "waiting_owner", 240s));
  const json::Value held = run_of(card_id);
  EXPECT_TRUE(text(held, "detail").starts_with("the change edits CI workflow files")) << text(held, "detail");
  EXPECT_TRUE(pulls().empty());
  const std::string branch = text(held, "branch");
  EXPECT_EQ(run_output("git -C " + bare_.string() + " branch --list " + branch), "") << "nothing pushed before the approval";

  EXPECT_EQ(item_action(project, text(held, "id"), "approve_workflows"), "ok: Approved; pushing");
  ASSERT_TRUE(run_reaches(card_id, "ci_wait", 120s));
  ASSERT_EQ(pulls().size(), 1u);
  EXPECT_EQ(pulls()[0].head, branch);
  EXPECT_EQ(pulls()[0].head_sha, run_output("git -C " + bare_.string() + " rev-parse " + branch).substr(0, 40));
}

TEST_F(FactoryForgeRoad, ARepositoryWithIssuesTurnedOffStillRunsTheCardAndIsNotAskedAgainWithinTheHour) {
  agent_script_lines({"* sh printf 'echo hello\\n' > hello.sh && printf 'sh hello.sh | grep -q hello\\n' > hello_test.sh && git add "
                      "hello.sh hello_test.sh && git commit -qm 'feat: hello'",
                      "* result Added hello.sh with its test.",
                      "%reviewer. result ```json\\n{\"findings\": [], \"tier\": \"t1\", \"walkthrough\": \"Adds hello.sh.\", \"questions\": "
                      "[]}\\n```"});
  model_->with([](GithubModel& m) { return m.repos_["acme/widget"].issues_off = true; });
  const Uuid node = node_id();
  ASSERT_FALSE(node.is_nil());
  save_factory_account(node);
  if (HasFatalFailure()) return;
  const FactoryProject project = save_forge_project(node, true);
  // A plain task on the linked board: the run (or the issue sync, whichever comes first) asks
  // for its issue once and is answered 410.
  const std::string card_id = save_card(project, "Add hello", std::nullopt);
  ASSERT_EQ(move_to_ready(card_id), "ok: Moved");
  ASSERT_TRUE(run_reaches(card_id, "ci_wait", 300s));
  const auto posts = [&] { return forge_.count("POST", "/repos/acme/widget/issues"); };
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(pulls().size(), 1u);
  EXPECT_TRUE(comments().empty()) << "no claim without an issue";

  // The issue sync runs every minute and would open the card's issue: within the hour it never
  // asks again.
  std::this_thread::sleep_for(75s);
  EXPECT_EQ(posts(), 1u);
}

}  // namespace
}  // namespace wendro::daemon::process_test
