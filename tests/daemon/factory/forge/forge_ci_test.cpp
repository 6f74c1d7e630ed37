// CI of a run's change request on GitLab and Azure DevOps against the loopback forges: the state
// of the pushed head, the failure report the fix turn carries, the branch head's report, and
// the one re-run; then the CI wait of a GitLab run driven by those answers, from red through
// the re-run to the fix turn, and from green on to review.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/forge/ci.hpp"
#include "daemon/factory/forge/ci_verdict.hpp"
#include "daemon/factory/forge/ci_wait.hpp"
#include "daemon/factory/forge/forge_handle.hpp"
#include "tests/fixtures/forge_fakes/fake_forge.hpp"

namespace wendro::factory {
namespace {

using forge_fakes::FakeForge;
using forge_fakes::Reply;

// kSha plays the pushed head in most tests and kOld another commit, whose pipelines or builds must
// not be mixed with those of the head.
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";
const std::string kOld = "89abcdef0123456789abcdef0123456789abcdef";

// Drives one coroutine to completion on its own io_context. The future is ready once run()
// returns, and get() rethrows an exception that escaped the task.
template <class T>
T run_on_io(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return f.get();
}

// Points the fixed hosts at the fake, so no request leaves the machine. The CA file matters for
// the Azure DevOps tests, whose fake speaks TLS.
forge::ForgeEndpoints endpoints_for(const FakeForge& fake) {
  forge::ForgeEndpoints e;
  e.github_api = fake.base();
  e.azure_devops_profile = fake.base();
  e.azure_devops_public = fake.base();
  e.ca_file = fake.ca_file();
  return e;
}

// The handle carries the ready HTTP client that the CI functions use; the plain token beside it is
// not enough, as ACredentialWithoutItsHandleIsRefused shows. The client is bound to this fake's
// address, so the credential is of use only while that fake lives.
FactoryForgeCredential gitlab_credential(const FakeForge& fake) {
  GitlabAccountConfig config;
  config.base_url = fake.base();
  GitlabToken token;
  token.token = "glpat-t0k3n";
  FactoryForgeCredential out{FactoryForgeCredential::Forge::Gitlab, fake.base(), "glpat-t0k3n", ""};
  out.handle = std::make_shared<const FactoryForgeHandle>(FactoryForgeHandle{forge::FactoryGitlab{
      config, token, forge::gitlab_http_client(endpoints_for(fake), fake.base(), "glpat-t0k3n").value()}});
  return out;
}

// The same shape as the GitLab credential, but the client in the handle is built from a personal
// access token and the account's base URL ends in a slash.
FactoryForgeCredential azure_credential(const FakeForge& fake) {
  AzureDevopsAccountConfig config;
  config.base_url = fake.base() + "/";
  FactoryForgeCredential out{FactoryForgeCredential::Forge::AzureDevops, fake.base(), "", "Basic eDphZG9wYXQ="};
  out.handle = std::make_shared<const FactoryForgeHandle>(FactoryForgeHandle{forge::FactoryAzureDevops{
      config, forge::azure_devops_http_client(endpoints_for(fake), config.base_url, forge::AzureDevopsPat{"adopat"}, forge::AzCli{})}});
  return out;
}

// ---------------------------------------------------------------- GitLab

const std::string kProject = "/api/v4/projects/acme%2Fwidget";

// One entry of a pipeline list. Tests join entries by hand with the highest id first, since the
// fake returns the body as written and does not sort it.
std::string pipeline(std::uint64_t id, std::string_view status, std::string_view sha = kSha) {
  return fmt::format(R"({{"id":{},"status":"{}","ref":"wendro/add-hello","sha":"{}","web_url":"u"}})", id, status, sha);
}

// The status is fixed to failed; `allowed` marks a job whose failure the pipeline tolerates, which
// the report leaves out.
std::string failed_job(std::uint64_t id, std::string_view stage, std::string_view name, bool allowed = false) {
  return fmt::format(R"({{"id":{},"status":"failed","allow_failure":{},"name":"{}","stage":"{}","web_url":"u"}})", id,
                     allowed ? "true" : "false", name, stage);
}

// Job traces and build logs are plain text, unlike the JSON of the other routes.
Reply text(std::string body, int status = 200) { return Reply{status, {{"Content-Type", "text/plain"}}, std::move(body)}; }

TEST(GitlabCi, TheNewestPipelineOfTheHeadDecides) {
  struct Case {
    std::string pipelines;
    CiState want;
  };
  // The first entry decides alone: 9 passed over 8 failed is Passing, and the reverse is Failing.
  // A canceled pipeline counts as Failing, while one waiting for a manual start counts as no CI at
  // all.
  const Case cases[] = {
      {"[]", CiState::None},
      {"[" + pipeline(9, "success") + "," + pipeline(8, "failed") + "]", CiState::Passing},  // a re-run that passed
      {"[" + pipeline(9, "failed") + "," + pipeline(8, "success") + "]", CiState::Failing},
      {"[" + pipeline(9, "running") + "]", CiState::Pending},
      {"[" + pipeline(9, "waiting_for_resource") + "]", CiState::Pending},
      {"[" + pipeline(9, "canceled") + "]", CiState::Failing},
      {"[" + pipeline(9, "manual") + "]", CiState::None},
  };
  for (const Case& c : cases) {
    // A fresh fake for each case keeps received() down to that case's single request.
    FakeForge fake;
    fake.route("GET", kProject + "/pipelines", Reply::json(c.pipelines));
    auto state = pull_request_ci_state(gitlab_credential(fake), endpoints_for(fake), "acme/widget", 7, kSha);
    ASSERT_TRUE(state) << state.error().to_string();
    EXPECT_EQ(*state, c.want) << c.pipelines;
    ASSERT_EQ(fake.received().size(), 1u);
    // Sorting by id in descending order is what makes the first entry the newest, and the sha
    // filter keeps pipelines of other commits out.
    EXPECT_TRUE(fake.received()[0].query.starts_with("sha=" + kSha + "&order_by=id&sort=desc")) << fake.received()[0].query;
  }
  FakeForge fake;
  fake.route("GET", kProject + "/pipelines", Reply::json("[" + pipeline(9, "exploded") + "]"));
  auto odd = pull_request_ci_state(gitlab_credential(fake), endpoints_for(fake), "acme/widget", 7, kSha);
  // A status outside the known set is an error rather than a guess at None or Pending, so a new
  // GitLab status cannot pass for a verdict.
  ASSERT_FALSE(odd);
  EXPECT_NE(odd.error().to_string().find("unknown GitLab pipeline status"), std::string::npos);
}

TEST(GitlabCi, TheReportHoldsAtMostFourFailedJobTracesOfTheFailedPipelines) {
  FakeForge fake;
  fake.route("GET", kProject + "/pipelines", Reply::json("[" + pipeline(9, "failed") + "," + pipeline(8, "success") + "," +
                                                         pipeline(7, "failed") + "]"));
  // Job 2 may fail and is skipped, so pipeline 9 gives jobs 1, 3 and 4. Pipeline 7 then fills the
  // fourth place with job 5, and job 6 falls beyond the limit.
  fake.route("GET", kProject + "/pipelines/9/jobs",
             Reply::json("[" + failed_job(1, "test", "unit") + "," + failed_job(2, "lint", "style", true) + "," +
                         failed_job(3, "test", "e2e") + "," + failed_job(4, "build", "docs") + "]"));
  fake.route("GET", kProject + "/pipelines/7/jobs", Reply::json("[" + failed_job(5, "test", "old") + "," + failed_job(6, "test", "older") + "]"));
  // Exercises the trace clean-up: of a line redrawn with carriage returns only the last state
  // remains, so "10%\r50%\r100%" becomes "100%", and the section marker and escape code before
  // "Running tests" disappear.
  fake.route("GET", kProject + "/jobs/1/trace", text("section_start:1:step\r\x1b[0KRunning tests\n10%\r50%\r100%\nFAIL unit\n"));
  // A trace that cannot be read still takes one of the four places, with a note in place of the
  // log.
  fake.route("GET", kProject + "/jobs/3/trace", text(R"({"message":"404 Not found"})", 404));
  fake.route("GET", kProject + "/jobs/4/trace", text("docs broke\n"));
  fake.route("GET", kProject + "/jobs/5/trace", text("old broke\n"));
  auto report = pull_request_ci_failures(gitlab_credential(fake), endpoints_for(fake), "acme/widget", 7, kSha);
  ASSERT_TRUE(report) << report.error().to_string();
  const std::string unavailable = "## test / e2e\n(log unavailable: ";
  // The three newlines are the trace's own line end followed by the two that separate sections.
  EXPECT_TRUE(report->starts_with("## test / unit\nRunning tests\n100%\nFAIL unit\n\n\n" + unavailable)) << *report;
  EXPECT_TRUE(report->ends_with("\n\n## build / docs\ndocs broke\n\n\n## test / old\nold broke\n")) << *report;
  // The job allowed to fail is left out, the fifth trace is never read, the passed pipeline's
  // jobs are never listed.
  EXPECT_EQ(fake.count("GET", kProject + "/jobs/6/trace"), 0u);
  EXPECT_EQ(fake.count("GET", kProject + "/pipelines/8/jobs"), 0u);
  EXPECT_EQ(fake.count("GET", kProject + "/pipelines/7/jobs"), 1u);

  // A failed-job list that cannot be read fails the report.
  FakeForge broken;
  broken.route("GET", kProject + "/pipelines", Reply::json("[" + pipeline(9, "failed") + "]"));
  // Without the job list nobody knows what failed, so the whole report fails, unlike a single
  // missing trace, which becomes a note.
  broken.route("GET", kProject + "/pipelines/9/jobs", Reply::json(R"({"message":"boom"})", 500));
  EXPECT_FALSE(pull_request_ci_failures(gitlab_credential(broken), endpoints_for(broken), "acme/widget", 7, kSha));
}

TEST(GitlabCi, TheBranchReportIsOfTheBranchsHeadCommit) {
  FakeForge fake;
  // The report needs two lookups: the branch name gives the commit id, and that id then selects
  // the pipelines.
  fake.route("GET", kProject + "/repository/branches/main", Reply::json(R"({"name":"main","commit":{"id":")" + kOld + R"("}})"));
  // Answers with status 200 but without a commit, which must read as a missing branch and not as
  // an empty report.
  fake.route("GET", kProject + "/repository/branches/gone", Reply::json(R"({"name":"gone"})"));
  fake.route("GET", kProject + "/pipelines", Reply::json("[" + pipeline(4, "failed", kOld) + "]"));
  fake.route("GET", kProject + "/pipelines/4/jobs", Reply::json("[" + failed_job(1, "test", "unit") + "]"));
  fake.route("GET", kProject + "/jobs/1/trace", text("main is red\n"));
  const auto credential = gitlab_credential(fake);
  auto report = branch_ci_failures(credential, endpoints_for(fake), "acme/widget", "main");
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, "## test / unit\nmain is red\n");
  // Request 0 was the branch lookup, so request 1 is the pipeline query and has to carry the
  // commit found there.
  EXPECT_NE(fake.received()[1].query.find("sha=" + kOld), std::string::npos);
  auto gone = branch_ci_failures(credential, endpoints_for(fake), "acme/widget", "gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "no branch gone in acme/widget");
}

TEST(GitlabCi, TheRerunRetriesOnlyAFailedNewestPipeline) {
  // The failed pipeline 8 is present in both rounds. It must not be retried even when the newest
  // one passed, because that pass already replaced its verdict.
  for (const auto& [newest, retries] : {std::pair{"failed", 1u}, std::pair{"success", 0u}}) {
    FakeForge fake;
    fake.route("GET", kProject + "/pipelines", Reply::json("[" + pipeline(9, newest) + "," + pipeline(8, "failed") + "]"));
    // A retry answers with a pipeline object; the function's result is the number of retries
    // started, 1 or 0.
    fake.route("POST", kProject + "/pipelines/9/retry", Reply::json(pipeline(10, "pending")));
    auto started = pull_request_rerun_failed(gitlab_credential(fake), endpoints_for(fake), "acme/widget", 7, kSha);
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_EQ(*started, retries) << newest;
    EXPECT_EQ(fake.count("POST", kProject + "/pipelines/9/retry"), retries);
    EXPECT_EQ(fake.count("POST", kProject + "/pipelines/8/retry"), 0u);
  }
}

TEST(GitlabCi, ACredentialWithoutItsHandleIsRefused) {
  FakeForge fake;
  // The fields are filled as in gitlab_credential, but no handle is set. The call must fail before
  // it sends anything, hence the empty request list below.
  FactoryForgeCredential bare{FactoryForgeCredential::Forge::Gitlab, fake.base(), "glpat-t0k3n", ""};
  auto state = pull_request_ci_state(bare, endpoints_for(fake), "acme/widget", 7, kSha);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().to_string(), "the GitLab account was read without its client");
  EXPECT_TRUE(fake.received().empty());
}

// ---------------------------------------------------------------- Azure DevOps

const std::string kBuilds = "/org/proj/_apis/build/builds";
const std::string kRepoPath = "/org/proj/_apis/git/repositories/widget";

// Writes the same commit into sourceVersion and the trigger's pr.sourceSha, so a build belongs to
// one commit whichever of the two is compared.
std::string build(std::uint64_t id, std::string_view status, std::string_view result, std::string_view sha = kSha) {
  return fmt::format(R"({{"id":{},"status":"{}","result":"{}","sourceVersion":"{}","triggerInfo":{{"pr.sourceSha":"{}"}}}})", id,
                     status, result, sha, sha);
}

// A failed build's text takes two requests: the timeline names the failed task and its log id, 3,
// and the log is then fetched under that id.
void route_failed_build(FakeForge& fake, std::uint64_t id, std::string_view log) {
  fake.route("GET", fmt::format("{}/{}/timeline", kBuilds, id),
             Reply::json(R"({"records":[{"type":"Task","result":"failed","name":"Test","log":{"id":3}}]})"));
  fake.route("GET", fmt::format("{}/{}/logs/3", kBuilds, id), text(std::string(log)));
}

TEST(AzureDevopsCi, TheMergeRefsBuildsOfTheHeadGiveStateReportAndRerun) {
  FakeForge fake(FakeForge::Transport::tls);
  // One list serves all three calls below. Builds 11 and 10 belong to the asked head, and 9 failed
  // on another commit, so its failure must reach neither the report nor the re-run.
  fake.route("GET", kBuilds,
             Reply::json(R"({"value":[)" + build(11, "completed", "failed") + "," + build(10, "completed", "succeeded") + "," +
                         build(9, "completed", "failed", kOld) + "]}"));
  route_failed_build(fake, 11, "assert failed");
  // Azure DevOps re-runs a build through a PATCH on the build itself, where GitLab takes a POST to
  // a retry path.
  fake.route("PATCH", kBuilds + "/11", Reply::json(R"({"id":11})"));
  const auto credential = azure_credential(fake);
  const auto e = endpoints_for(fake);

  auto state = pull_request_ci_state(credential, e, "org/proj/widget", 5, kSha);
  ASSERT_TRUE(state) << state.error().to_string();
  EXPECT_EQ(*state, CiState::Failing);
  // Builds of a pull request run on its merge ref, so the query names refs/pull/5/merge,
  // URL-encoded, and not the source branch.
  EXPECT_NE(fake.received()[0].query.find("branchName=refs%2Fpull%2F5%2Fmerge"), std::string::npos) << fake.received()[0].query;

  auto report = pull_request_ci_failures(credential, e, "org/proj/widget", 5, kSha);
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, "## build 11 / Test\nassert failed");  // the older head's build 9 does not count

  auto started = pull_request_rerun_failed(credential, e, "org/proj/widget", 5, kSha);
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_EQ(*started, 1u);
  EXPECT_EQ(fake.count("PATCH", kBuilds + "/11"), 1u);
  EXPECT_EQ(fake.count("PATCH", kBuilds + "/9"), 0u);
}

TEST(AzureDevopsCi, TheBranchReportIsOfTheBranchsHeadCommit) {
  FakeForge fake(FakeForge::Transport::tls);
  // main-old comes first and shares the prefix of main, so picking the first entry or matching by
  // prefix would take commit "aa". The full ref name has to match.
  fake.route("GET", kRepoPath + "/refs",
             Reply::json(R"({"value":[{"name":"refs/heads/main-old","objectId":"aa"},{"name":"refs/heads/main","objectId":")" + kOld +
                         R"("}]})"));
  // A partially succeeded build counts as failed and is reported. Build 20 failed too, but on a
  // commit that is not the branch's head, so its timeline is not read.
  fake.route("GET", kBuilds,
             Reply::json(R"({"value":[)" + build(21, "completed", "partiallySucceeded", kOld) + "," +
                         build(20, "completed", "failed", kSha) + "]}"));
  route_failed_build(fake, 21, "main is red");
  const auto credential = azure_credential(fake);
  auto report = branch_ci_failures(credential, endpoints_for(fake), "org/proj/widget", "main");
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, "## build 21 / Test\nmain is red");
  EXPECT_EQ(fake.count("GET", kBuilds + "/20/timeline"), 0u);
  // The refs route gives the same list again; no entry is named refs/heads/gone, and that ends in
  // the missing-branch error.
  auto gone = branch_ci_failures(credential, endpoints_for(fake), "org/proj/widget", "gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "no branch gone in org/proj/widget");
  // Azure DevOps needs three parts in the name; with two, the error names the expected form.
  auto malformed = branch_ci_failures(credential, endpoints_for(fake), "org/widget", "main");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().to_string(), "'org/widget' is not an organization/project/repository name");
}

// ---------------------------------------------------------------- a GitLab run's CI wait

const std::string kMergeRequest = R"({"iid":7,"title":"Add hello","source_branch":"wendro/add-hello","target_branch":"main",
  "source_project_id":1,"target_project_id":1,"state":"opened","sha":")" + kSha + R"(","web_url":"u"})";

// Where one pass of the CI wait led, reduced to what the tests compare.
enum class Went { Wait, Review, Fix, Follow };

// The CI wait of a run whose merge request !7 carries the pushed head, asking the fake GitLab
// for the verdict and the re-run; the review and fix turns are only recorded.
struct GitlabRun {
  // Declared first because credential is built from its address in the next initializer.
  FakeForge fake;
  FactoryForgeCredential credential = gitlab_credential(fake);
  RunForgeAccess access;
  FactoryItem item;
  Internal internal;
  // The test's clock in seconds. A test moves it forward by hand between steps, so time limits are
  // checked without sleeping.
  std::int64_t now = 2'000'000;
  std::string fix_report;

  GitlabRun() {
    access.endpoints = endpoints_for(fake);
    item.account_id = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
    item.repo = "acme/widget";
    item.pull_number = 7;
    internal.pushed_sha = kSha;
    internal.default_branch = "main";
    internal.ci_since = Timestamp(now, 0);
    // The merge request is open and its sha equals the pushed head, so the verdict is about the
    // commit this run delivered.
    fake.route("GET", kProject + "/merge_requests/7", Reply::json(kMergeRequest));
  }

  // Runs one pass of ci_wait_step with fresh callbacks. item, internal and now live in the struct,
  // so what one pass records, such as a re-run already made, is there for the next.
  Went step() {
    CiWaitWork w;
    // Stands in for a follow-up turn by ending with a column that serves as a marker: Review,
    // Ready for the fix turn, Done for following the request. The end of step() translates the
    // column back. A coroutine lambda reads its captures from the closure, so the closures are
    // kept in w, which outlives the run.
    auto ended = [](Went went) {
      return [went]() -> boost::asio::awaitable<Result<StepOutcome>> {
        co_return StepOutcome{StepOutcome::End{went == Went::Review ? FactoryColumn::Review : went == Went::Fix ? FactoryColumn::Ready
                                                                                                                : FactoryColumn::Done,
                                               ""}};
      };
    };
    w.ci_stage_runs = []() -> boost::asio::awaitable<Result<bool>> { co_return true; };
    w.ci_state = [this]() -> boost::asio::awaitable<Result<CiState>> {
      const Timestamp at(now, 0);
      auto answer = co_await ci_verdict(access, item, internal, credential, kSha, 7, at);
      if (answer.error) co_return std::unexpected(std::move(*answer.error));
      // Translates the verdict into the state the wait step expects: Done becomes Passing and
      // Waiting becomes Pending, while Unknown falls out of the switch to None.
      switch (answer.verdict) {
        case CiVerdict::Failing: co_return CiState::Failing;
        case CiVerdict::Done: co_return CiState::Passing;
        case CiVerdict::Waiting: co_return CiState::Pending;
        case CiVerdict::Unknown: break;
      }
      co_return CiState::None;
    };
    w.rerun_failed = [this]() -> boost::asio::awaitable<Result<std::size_t>> {
      co_return pull_request_rerun_failed(credential, access.endpoints, item.repo, 7, kSha);
    };
    w.after_ci = ended(Went::Review);
    // Fetches the real report before it ends, so fix_report holds what a fix turn would carry. If
    // the report fails, the step returns the error and the expectation below reports it.
    w.start_ci_fix = [this]() -> boost::asio::awaitable<Result<StepOutcome>> {
      auto report = pull_request_ci_failures(credential, access.endpoints, item.repo, 7, kSha);
      if (!report) co_return std::unexpected(std::move(report.error()));
      fix_report = *report;
      co_return StepOutcome{StepOutcome::End{FactoryColumn::Ready, ""}};
    };
    w.follow_pull_request = ended(Went::Follow);
    // These three callbacks give fixed empty answers and do not touch the fake, so they leave its
    // replies and request counts alone.
    w.pull_failures = []() -> boost::asio::awaitable<Result<std::string>> { co_return std::string(); };
    w.base_failures = []() -> boost::asio::awaitable<Result<std::string>> { co_return std::string(); };
    w.merge_default_into_pull_request = []() -> boost::asio::awaitable<Result<DefaultBranchMerge>> { co_return DefaultBranchMerge{}; };
    w.now = [this] { return Timestamp(now, 0); };
    auto out = run_on_io(ci_wait_step(w, item, internal));
    EXPECT_TRUE(out) << out.error().to_string();
    // The failure is already reported above; Follow is merely a value to return, and none of these
    // tests expects it.
    if (!out) return Went::Follow;
    if (auto* end = std::get_if<StepOutcome::End>(&out->v))
      return end->column == FactoryColumn::Review ? Went::Review : end->column == FactoryColumn::Ready ? Went::Fix : Went::Follow;
    return Went::Wait;
  }
};

TEST(GitlabRunCi, GreenCiGoesOnToReview) {
  GitlabRun run;
  // The replies are handed out in order, one for each query: the first step sees the pipeline
  // running, the second sees it passed.
  run.fake.route("GET", kProject + "/pipelines", {Reply::json("[" + pipeline(9, "running") + "]"), Reply::json("[" + pipeline(9, "success") + "]")});
  EXPECT_EQ(run.step(), Went::Wait);
  EXPECT_EQ(run.step(), Went::Review);
  EXPECT_EQ(run.fake.count("POST", kProject + "/pipelines/9/retry"), 0u);
}

TEST(GitlabRunCi, RedCiIsRetriedOnceThenTheFixTurnCarriesTheFailedJobs) {
  GitlabRun run;
  // The first step uses two replies, one for the state and one when the re-run looks up the newest
  // pipeline. The second step sees 10 running, and from the third on the last reply, with 10
  // failed, keeps being served.
  run.fake.route("GET", kProject + "/pipelines",
                 {Reply::json("[" + pipeline(9, "failed") + "]"), Reply::json("[" + pipeline(9, "failed") + "]"),
                  Reply::json("[" + pipeline(10, "running") + "," + pipeline(9, "failed") + "]"),
                  Reply::json("[" + pipeline(10, "failed") + "," + pipeline(9, "failed") + "]")});
  run.fake.route("POST", kProject + "/pipelines/9/retry", Reply::json(pipeline(10, "pending")));
  run.fake.route("GET", kProject + "/pipelines/10/jobs", Reply::json("[" + failed_job(31, "test", "unit") + "]"));
  // Pipeline 9 is still listed as failed, so the report asks for its jobs too; the empty list
  // leaves job 31 of pipeline 10 as the one section.
  run.fake.route("GET", kProject + "/pipelines/9/jobs", Reply::json("[]"));
  run.fake.route("GET", kProject + "/jobs/31/trace", text("FAIL unit\n"));

  EXPECT_EQ(run.step(), Went::Wait);
  EXPECT_EQ(run.item.detail, "CI failed; re-running the failed jobs once to rule out a flake.");
  EXPECT_EQ(run.fake.count("POST", kProject + "/pipelines/9/retry"), 1u);
  run.now += 60;
  EXPECT_EQ(run.step(), Went::Wait);  // the retried pipeline runs
  // 60 + 119 = 179 seconds since the re-run, one short of the limit; the next second makes it 180,
  // which is enough for the fix turn.
  run.now += 119;
  EXPECT_EQ(run.step(), Went::Wait);  // red again, but the re-run had less than 180 s
  run.now += 1;
  EXPECT_EQ(run.step(), Went::Fix);
  EXPECT_EQ(run.fix_report, "## test / unit\nFAIL unit\n");
  EXPECT_EQ(run.fake.count("POST", kProject + "/pipelines/9/retry"), 1u);
  // The failure of the retried pipeline starts no second retry; the one re-run is used up and the
  // run goes on to the fix.
  EXPECT_EQ(run.fake.count("POST", kProject + "/pipelines/10/retry"), 0u);
}

}  // namespace
}  // namespace wendro::factory
