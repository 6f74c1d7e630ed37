// A forge run's delivery against the loopback GitHub: the open-request limit, the hold of a
// change to CI workflow files until the owner approves that commit, a refused push, and the
// pull request opened once with its footer, tier label and the pushed head recorded.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/forge/delivery.hpp"
#include "daemon/factory/forge/github_change_requests.hpp"
#include "tests/fixtures/fake_forge/github_routes.hpp"

namespace wendro::factory {
namespace {

using fake_forge::GithubModel;

// The table pairs paths that count with near misses: a file nested below .github/workflows still
// matches, while another file in .github, or a workflows folder under src, does not.
TEST(Delivery, CiWorkflowFiles) {
  struct Case {
    std::string_view path;
    bool workflow;
  };
  const Case cases[] = {{".github/workflows/ci.yml", true},  {".github/workflows/sub/a.yml", true}, {".gitlab-ci.yml", true},
                        {"azure-pipelines.yml", true},       {"azure-pipelines.yaml", true},       {".azure-pipelines/build.yml", true},
                        {".github/CODEOWNERS", false},       {"src/workflows/ci.yml", false},      {"README.md", false}};
  for (const auto& c : cases) EXPECT_EQ(is_ci_workflow_file(c.path), c.workflow) << c.path;
}

TEST(Delivery, Texts) {
  // The limit is reached at equality: one open request of two gives no text, two of two gives the
  // waiting text.
  EXPECT_EQ(open_pull_request_wait(1, 2, "acme/widget"), std::nullopt);
  EXPECT_EQ(open_pull_request_wait(2, 2, "acme/widget"), "Waiting: 2 factory pull requests are open in acme/widget (limit 2).");
  EXPECT_TRUE(push_rejection_text("pre-receive hook declined", true).ends_with("Fix the cause, then press Push again."));
  // The second argument picks the advice for the workflow-scope refusal: true yields the text that
  // mentions fine-grained tokens, false the one about the factory account's token.
  EXPECT_NE(push_rejection_text(kWorkflowScopeRefusal, true).find("Fine-grained tokens"), std::string::npos);
  EXPECT_TRUE(push_rejection_text(kWorkflowScopeRefusal, false).ends_with("Let the factory account's token change CI files on the forge, then press Push again."));
  const Uuid id = Uuid::parse("33333333-3333-4333-8333-333333333333").value();
  // A name of blanks counts as no name, so the footer drops its "for" part; " Ann " below is
  // trimmed before it is used.
  EXPECT_EQ(pull_request_body(id, "desc", "  ", "wendro-factory"),
            "desc\n\n---\nOpened by the Wendro factory, run as wendro-factory.\n<!-- wendro-factory:item=33333333-3333-4333-8333-333333333333 -->");
  EXPECT_TRUE(pull_request_body(id, "desc", " Ann ", "wendro-factory").starts_with("desc\n\n---\nOpened by the Wendro factory for Ann, run as wendro-factory.\n"));
}

struct DeliveryFixture : ::testing::Test {
  forge_fakes::FakeForge fake;
  // Asked before the model: a test's own answer to some requests.
  std::function<std::optional<forge_fakes::Reply>(const forge_fakes::Received&)> front;
  // Members are built in declaration order, so this initializer registers the front handler before
  // the model is constructed. It must stay below fake and front and above model, or a test's own
  // answers would no longer be asked first. An empty front returns nullopt, which leaves the
  // request to the model.
  bool front_installed = [this] {
    fake.handle([this](const forge_fakes::Received& r) { return front ? front(r) : std::nullopt; });
    return true;
  }();
  GithubModel model{fake, "t0k3n"};
  std::unique_ptr<GithubChangeRequests> forge;
  std::vector<std::string> changed{"hello.txt"};
  std::string head = std::string(40, 'b');
  // When set, the push reports this text and the model's branch is left untouched.
  std::optional<std::string> refusal;
  std::size_t open_elsewhere = 0;
  int pushes = 0;
  // item and internal outlive a single deliver() call, so a second call in a test continues the
  // same run with the pull number, hold and pushed head left by the first.
  FactoryItem item;
  Internal internal;

  DeliveryFixture() {
    model.seed_widget();
    forge::ForgeEndpoints e;
    e.github_api = fake.base();
    forge = std::make_unique<GithubChangeRequests>(forge::github_http_client(e, "t0k3n"), GithubMergeMethod::Squash);
    item.id = Uuid::parse("33333333-3333-4333-8333-333333333333").value();
    item.repo = "acme/widget";
    item.title = "Add hello";
    item.branch = "wendro/add-hello";
    item.risk = FactoryRisk{.tier = FactoryTier::T1};
    internal.default_branch = "main";
  }

  // Builds the work from the fixture's current fields and runs one delivery to its end on a
  // private io_context. The callbacks read the fields when they are called, so a test changes
  // head, changed or refusal between calls to play the next situation.
  Result<StepOutcome> deliver() {
    ForgeDeliveryWork w;
    w.open_pull_requests = [this]() -> boost::asio::awaitable<Result<std::size_t>> { co_return open_elsewhere; };
    w.max_open_prs = []() -> boost::asio::awaitable<Result<std::uint32_t>> { co_return 3u; };
    w.changed_files = [this]() -> boost::asio::awaitable<Result<std::vector<std::string>>> { co_return changed; };
    w.head_commit = [this]() -> boost::asio::awaitable<Result<std::string>> { co_return head; };
    // Names just the first file it is given. As hello.txt leads the changed list in the workflow
    // test, the patch shows whether ordinary files were filtered out beforehand.
    w.workflow_diff = [](std::vector<std::string> files) -> boost::asio::awaitable<Result<std::string>> {
      co_return "diff --git a/" + files.front();
    };
    w.push_branch = [this]() -> boost::asio::awaitable<Result<PushAnswer>> {
      // Counts attempts, refused ones included, so zero proves that the delivery stopped before
      // the push.
      ++pushes;
      // Moves the model's branch to the pushed head, which is where the pull request opened
      // afterwards gets its head_sha.
      if (!refusal) model.with([&](GithubModel& m) { return m.repos_["acme/widget"].branches["wendro/add-hello"] = head; });
      // A refusal travels inside a successful result; it is an answer of the forge, not an error
      // of the call.
      co_return PushAnswer{head, refusal};
    };
    w.forge = forge.get();
    w.description = "Adds hello.";
    w.who = "Ann";
    w.os_account = "wendro-factory";
    w.now = [] { return Timestamp(77, 0); };
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, deliver_forge_run(w, item, internal), boost::asio::use_future);
    io.run();
    return f.get();
  }
};

TEST_F(DeliveryFixture, AWorkflowChangeWaitsForTheOwnersApprovalOfThatCommit) {
  changed = {"hello.txt", ".github/workflows/ci.yml"};
  auto held = deliver();
  ASSERT_TRUE(held);
  auto* wait = std::get_if<StepOutcome::WaitOwner>(&held->v);
  ASSERT_TRUE(wait);
  EXPECT_TRUE(wait->text.starts_with("the change edits CI workflow files (.github/workflows/ci.yml)."));
  ASSERT_TRUE(item.push_hold);
  const auto& hold = std::get<FactoryPushHold::Workflows>(item.push_hold->v);
  // The hold keeps the exact commit and its patch, so that the approval can be tied to what the
  // owner saw.
  EXPECT_EQ(hold.head, head);
  EXPECT_EQ(hold.patch, "diff --git a/.github/workflows/ci.yml");
  EXPECT_EQ(pushes, 0);

  // Approval is a commit id, not a flag: it matches the head of forty b's here and stops matching
  // once the head becomes forty c's below.
  internal.workflows_approved_sha = head;  // approve_workflows
  item.push_hold.reset();
  auto pushed = deliver();
  ASSERT_TRUE(pushed) << pushed.error().to_string();
  EXPECT_EQ(pushes, 1);
  // A new commit on top is held again.
  head = std::string(40, 'c');
  auto again = deliver();
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<StepOutcome::WaitOwner>(again->v));
  EXPECT_EQ(pushes, 1);
}

TEST_F(DeliveryFixture, ThePullRequestIsOpenedLabelledAndRecorded) {
  auto out = deliver();
  ASSERT_TRUE(out) << out.error().to_string();
  auto* next = std::get_if<StepOutcome::SetState>(&out->v);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->state, FactoryState::CiWait);
  // GitHub numbers issues and pull requests in one sequence, and the seeded issue holds #1, so the
  // new request is #2.
  ASSERT_EQ(item.pull_number, 2u);
  EXPECT_EQ(internal.pushed_sha, head);
  EXPECT_EQ(internal.ci_since, Timestamp(77, 0));
  auto pull = model.with([](GithubModel& m) { return m.issues_["acme/widget"][2]; });
  EXPECT_EQ(pull.head_sha, head);
  EXPECT_EQ(pull.labels, std::vector<std::string>{"factory:t1"});
  EXPECT_TRUE(pull.body.ends_with("run as wendro-factory.\n<!-- wendro-factory:item=33333333-3333-4333-8333-333333333333 -->"));

  // Delivered again (after a fix): the same request, no second one, and the limit does not apply.
  open_elsewhere = 5;
  head = std::string(40, 'd');
  ASSERT_TRUE(deliver());
  EXPECT_EQ(fake.count("POST", "/repos/acme/widget/pulls"), 1u);
  EXPECT_EQ(internal.pushed_sha, head);
}

TEST_F(DeliveryFixture, TheOpenRequestLimitWaitsBeforeAnyPush) {
  open_elsewhere = 3;
  auto out = deliver();
  ASSERT_TRUE(out);
  // Reaching the limit is no hold for the owner: the outcome is Continue and the reason goes into
  // item.detail.
  EXPECT_TRUE(std::holds_alternative<StepOutcome::Continue>(out->v));
  EXPECT_EQ(item.detail, "Waiting: 3 factory pull requests are open in acme/widget (limit 3).");
  EXPECT_EQ(pushes, 0);
}

TEST_F(DeliveryFixture, ARefusedPushHoldsWithTheForgesWords) {
  refusal = std::string(kWorkflowScopeRefusal);
  auto out = deliver();
  ASSERT_TRUE(out);
  ASSERT_TRUE(std::holds_alternative<StepOutcome::WaitOwner>(out->v));
  const auto& hold = std::get<FactoryPushHold::Rejected>(item.push_hold->v);
  // The flag is derived from the refusal text, here the workflow-scope wording.
  EXPECT_TRUE(hold.workflow_scope);
  // Neither number nor head is recorded, so the run does not look delivered after a refusal.
  EXPECT_FALSE(item.pull_number);
  EXPECT_FALSE(internal.pushed_sha);
}

TEST_F(DeliveryFixture, AFailedLabelDoesNotStopTheDelivery) {
  front = [](const forge_fakes::Received& r) -> std::optional<forge_fakes::Reply> {
    // Refuses label posts alone; the other requests fall through to the model, so the pull request
    // itself is still opened.
    if (r.method == "POST" && r.path.ends_with("/labels")) return forge_fakes::Reply::json(R"({"message":"Forbidden"})", 403);
    return std::nullopt;
  };
  auto out = deliver();
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(item.pull_number, 2u);
  EXPECT_EQ(internal.pushed_sha, head);
}

TEST_F(DeliveryFixture, ARunWithoutARiskGetsNoLabelRequests) {
  // The label comes from the risk tier (T1 gives factory:t1); with no risk there is nothing to
  // derive it from.
  item.risk.reset();
  ASSERT_TRUE(deliver());
  for (const auto& r : fake.received()) EXPECT_EQ(r.path.find("/labels"), std::string::npos) << r.target;
}

}  // namespace
}  // namespace wendro::factory
