// A forge project's run on GitLab and on Azure DevOps through a real daemon, real git and the
// fake agent: a card of issue #1 (GitLab) or work item 1 (Azure DevOps) reads its title from
// the forge, the run pushes its branch with the credential header, opens one merge request or
// pull request with the item footer and its tier label, re-runs failed CI once (GitLab's
// pipeline retried, Azure DevOps' build queued again), waits for green and merges at the pushed
// head once the owner says so. A run with nothing to change closes the issue with a note
// (GitLab) or comments on the work item (Azure DevOps). Neither forge takes claims. A forge
// outage as the run starts changes nothing of that: one change request. The secret reaches the
// forge only in its header.

#include "tests/daemon/factory/forge_road_live/forge_run_fixture.hpp"

namespace wendro::daemon::process_test {
namespace {

// One change request as the fake forge holds it, whichever forge it is.
struct ChangeRequest {
  std::uint64_t number = 0;
  std::string body, source_branch, head_sha;
  std::vector<std::string> labels;
  bool merged = false;
};

struct ForgeCase {
  RunForge forge;
  std::string name;
  // The agent's commit, and the tier the run's risk gives it.
  std::string change;
  std::string tier;
};

std::ostream& operator<<(std::ostream& out, const ForgeCase& r) { return out << r.name; }

class OtherForgeRun : public FactoryForgeRoad, public ::testing::WithParamInterface<ForgeCase> {
 protected:
  OtherForgeRun() : FactoryForgeRoad(GetParam().forge) {}

  std::vector<ChangeRequest> change_requests() {
    std::vector<ChangeRequest> out;
    if (gitlab_)
      gitlab_->with([&](GitlabModel& m) {
        for (const auto& [iid, mr] : m.projects_["acme/widget"].merge_requests)
          out.push_back({iid, mr.description, mr.source_branch, mr.sha, mr.labels, mr.state == "merged"});
        return 0;
      });
    if (ado_)
      ado_->with([&](AzureDevopsModel& m) {
        for (const auto& [id, p] : m.pulls_)
          out.push_back({id, p.description, p.source_ref.substr(std::string_view("refs/heads/").size()), p.source_commit, p.labels,
                         p.status == "completed"});
        return 0;
      });
    return out;
  }
  // A failed CI run of the change request at `sha`: its test job failed.
  void fail_ci(const ChangeRequest& cr, const std::string& sha) {
    if (gitlab_) gitlab_->add_pipeline("acme/widget", sha, {fake_forge::GlJob{0, "test", "unit", "failed", "boom"}});
    if (ado_) ado_->add_build(cr.number, sha, "failed", "Test", "boom");
  }
  // Every retried pipeline or build finishes green.
  void pass_retried() {
    if (gitlab_)
      gitlab_->with([](GitlabModel& m) {
        for (auto& p : m.projects_["acme/widget"].pipelines) {
          if (!p.retries) continue;
          p.status = "success";
          for (auto& j : p.jobs) j.status = "success";
        }
        return 0;
      });
    if (ado_)
      ado_->with([](AzureDevopsModel& m) {
        for (auto& b : m.builds_)
          if (b.retries) b.status = "completed", b.result = "succeeded";
        return 0;
      });
  }
  // Every retry of a pipeline or build so far.
  std::uint32_t ci_retries() {
    std::uint32_t n = 0;
    if (gitlab_)
      gitlab_->with([&](GitlabModel& m) {
        for (const auto& p : m.projects_["acme/widget"].pipelines) n += p.retries;
        return 0;
      });
    if (ado_)
      ado_->with([&](AzureDevopsModel& m) {
        for (const auto& b : m.builds_) n += b.retries;
        return 0;
      });
    return n;
  }
  // The head each merge call named, in order.
  std::vector<std::string> merge_heads() {
    std::vector<std::string> out;
    if (gitlab_)
      gitlab_->with([&](GitlabModel& m) {
        for (const auto& c : m.merges_) out.push_back(c.sha);
        return 0;
      });
    if (ado_)
      ado_->with([&](AzureDevopsModel& m) {
        for (const auto& c : m.completions_) out.push_back(c.commit);
        return 0;
      });
    return out;
  }
  // The notes of GitLab issue #1 or the comments of work item 1.
  std::vector<std::string> issue_comments() {
    if (gitlab_) return gitlab_->with([](GitlabModel& m) { return m.projects_["acme/widget"].issues[1].notes; });
    return ado_->with([](AzureDevopsModel& m) { return m.work_items_[1].comments; });
  }
};

TEST_P(OtherForgeRun, AnIssueRunsFromItsReadToMergedAtThePushedHead) {
  const ForgeCase& forge_case = GetParam();
  agent_script_lines({"* sh " + forge_case.change, "* result Added hello.",
                      "%reviewer. result ```json\\n{\"findings\": [], \"tier\": \"" + forge_case.tier +
                          "\", \"walkthrough\": \"Adds hello.\", \"questions\": []}\\n```"});
  const Uuid node = node_id();
  ASSERT_FALSE(node.is_nil());
  save_factory_account(node);
  if (HasFatalFailure()) return;
  // Boards link only to GitHub repositories: the card sits on the project's unlinked board.
  const FactoryProject project = save_forge_project(node, false);
  const std::string card_id = save_card(project, "Add hello", FactorySource{FactorySource::Issue{1}});
  // The forge goes down for a while as the run starts.
  outage_.start(std::chrono::seconds(15));
  ASSERT_EQ(move_to_ready(card_id), "ok: Moved");

  // The run read the issue from the forge, pushed its branch and opened one change request
  // with the item footer and the tier label; no claim was made.
  ASSERT_TRUE(run_reaches(card_id, "ci_wait", 300s));
  const json::Value run = run_of(card_id);
  const std::string run_id = text(run, "id");
  EXPECT_EQ(text(run, "title"), "#1 Add hello");
  ASSERT_EQ(change_requests().size(), 1u);
  const ChangeRequest cr = change_requests()[0];
  EXPECT_TRUE(cr.body.ends_with("<!-- wendro-factory:item=" + run_id + " -->")) << cr.body;
  EXPECT_EQ(cr.labels, std::vector<std::string>{"factory:" + forge_case.tier});
  EXPECT_EQ(cr.source_branch, text(run, "branch"));
  const std::string pushed = pushed_head(cr.source_branch);
  EXPECT_EQ(cr.head_sha, pushed);
  EXPECT_TRUE(issue_comments().empty()) << issue_comments()[0];
  if (gitlab_) {
    const auto edits = gitlab_->with([](GitlabModel& m) { return m.merge_request_edits_; });
    std::string others;
    for (const std::string t : {"t0", "t1", "t2", "t3"})
      if (t != forge_case.tier) others += (others.empty() ? "factory:" : ",factory:") + t;
    const std::string want = R"({"add_labels":"factory:)" + forge_case.tier + R"(","remove_labels":")" + others + R"("})";
    EXPECT_EQ(std::count(edits.begin(), edits.end(), want), 1) << want << " among " << edits.size() << " edits";
  }

  // Red CI is re-run once; green goes to the owner.
  fail_ci(cr, pushed);
  ASSERT_TRUE(run_shows(card_id, [](const json::Value& r) { return text(r, "detail") == "CI failed; re-running the failed jobs once to rule out a flake."; },
                        "the flake re-run", 120s));
  EXPECT_EQ(ci_retries(), 1u);
  pass_retried();
  ASSERT_TRUE(run_reaches(card_id, "review_wait", 180s));
  EXPECT_EQ(ci_retries(), 1u) << "no second re-run";

  // The owner's merge: at the pushed head, then merged; the issue is answered once with the
  // change that resolved it (GitLab's is closed too; an Azure DevOps work item stays open).
  EXPECT_EQ(item_action(project, run_id, "merge").substr(0, 3), "ok:");
  ASSERT_TRUE(run_reaches(card_id, "merged", 120s));
  EXPECT_EQ(merge_heads(), std::vector<std::string>{pushed});
  EXPECT_TRUE(change_requests()[0].merged);
  EXPECT_EQ(change_requests().size(), 1u);
  ASSERT_TRUE(test_support::eventually([&] { return !issue_comments().empty(); }, 30s, "the issue's answer"));
  ASSERT_EQ(issue_comments().size(), 1u);
  EXPECT_TRUE(issue_comments()[0].starts_with("Resolved by #")) << issue_comments()[0];
  EXPECT_TRUE(issue_comments()[0].ends_with(", merged by the Wendro factory.")) << issue_comments()[0];
  if (gitlab_) {
    EXPECT_TRUE(test_support::eventually([&] { return gitlab_->with([](GitlabModel& m) { return !m.projects_["acme/widget"].issues[1].open; }); },
                                         30s, "the closed issue"));
  }

  expect_secret_only_in_headers();
}

// A run that finds nothing to change ends in Done and answers its issue with the reason:
// GitLab's with a note and closed, Azure DevOps' work item with a comment (it stays open).
TEST_P(OtherForgeRun, ARunWithNothingToChangeAnswersItsIssueWithTheReason) {
  agent_script_lines({"* result No change: the widget already prints hello."});
  const Uuid node = node_id();
  ASSERT_FALSE(node.is_nil());
  save_factory_account(node);
  if (HasFatalFailure()) return;
  const FactoryProject project = save_forge_project(node, false);
  const std::string card_id = save_card(project, "Add hello", FactorySource{FactorySource::Issue{1}});
  ASSERT_EQ(move_to_ready(card_id), "ok: Moved");
  ASSERT_TRUE(test_support::eventually([&] { return !issue_comments().empty(); }, 300s, "the issue's answer")) << slurp(stderr_of(0));
  EXPECT_EQ(issue_comments(), std::vector<std::string>{"Closed by the Wendro factory without a change: the widget already prints hello."});
  EXPECT_TRUE(change_requests().empty());
  if (gitlab_) {
    EXPECT_TRUE(test_support::eventually([&] { return gitlab_->with([](GitlabModel& m) { return !m.projects_["acme/widget"].issues[1].open; }); },
                                         30s, "the closed issue"));
  }
  expect_secret_only_in_headers();
}

INSTANTIATE_TEST_SUITE_P(
    Forges, OtherForgeRun,
    ::testing::Values(
        // Documentation only: T0, whose GitLab label edit removes every other tier.
        ForgeCase{RunForge::Gitlab, "Gitlab", "mkdir -p docs && printf 'hello\\n' > docs/hello.md && git add docs && git commit -qm 'docs: hello'",
             "t0"},
        // Code with its test: T1.
        ForgeCase{RunForge::AzureDevops, "AzureDevops",
             "printf 'echo hello\\n' > hello.sh && printf 'sh hello.sh | grep -q hello\\n' > hello_test.sh && git add hello.sh "
             "hello_test.sh && git commit -qm 'feat: hello'",
             "t1"}),
    [](const ::testing::TestParamInfo<ForgeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace wendro::daemon::process_test
