// The CI state of an Azure DevOps pull request's head commit and the failed tasks' log tails:
// the state rule as a table, then the requests against the TLS stand-in (the builds query,
// refused repository names, four sections at most over several builds, a log's tail, a log
// that cannot be read, a timeline that cannot be read).

#include <gtest/gtest.h>

#include "daemon/forge/azure_devops/pipelines/ci_state.hpp"
#include "tests/fixtures/forge_fakes/ado_fake.hpp"
#include "util/json/parser.hpp"

namespace wendro::forge {
namespace {

using forge_fakes::AdoFake;
using forge_fakes::Reply;

// Builds JSON replies from small fragments and checks what the CI code makes of them. The state
// rule runs on parsed text alone, using builds whose empty id, sha or result is left out of the
// object. The other tests go through a real client to a fake server: a test first registers
// replies by path, then calls the function, then checks the result and often which requests
// arrived. Registering the same path again replaces the earlier reply, which is how a good answer
// turns into a failure midway.
std::string build(std::string_view id, std::string_view sha, std::string_view status, std::string_view result = "") {
  std::string b = "{";
  if (!id.empty()) b += fmt::format(R"("id":{},)", id);
  b += fmt::format(R"("status":"{}")", status);
  if (!result.empty()) b += fmt::format(R"(,"result":"{}")", result);
  if (!sha.empty()) b += fmt::format(R"(,"triggerInfo":{{"pr.sourceSha":"{}"}})", sha);
  return b + "}";
}

TEST(AzureDevopsCiState, TheHeadCommitsBuildsDecide) {
  struct Case {
    const char* what;
    std::vector<std::string> builds;
    PullCi want;
  };
  // The ids in the wanted value are the head's failed builds, listed even while the state is
  // pending. In the "any other result" row, 3 and 4 did not succeed, 5 did and 6 belongs to
  // another commit, which gives failed with {3, 4}. In the last row the failures have id -1 or
  // none, so nothing is listed and the state is passed.
  const std::vector<Case> cases{
      {"no builds", {}, {PullCiState::none, {}}},
      {"only an older head", {build("1", "old", "completed", "failed")}, {PullCiState::none, {}}},
      {"no trigger info", {build("1", "", "completed", "succeeded")}, {PullCiState::none, {}}},
      {"upper-case head matches", {build("1", "abc", "completed", "succeeded")}, {PullCiState::passed, {}}},
      {"running beats failed",
       {build("1", "abc", "inProgress"), build("2", "abc", "completed", "failed")},
       {PullCiState::pending, {2}}},
      {"any other result fails",
       {build("3", "abc", "completed", "partiallySucceeded"), build("4", "ABC", "completed", "canceled"),
        build("5", "abc", "completed", "succeeded"), build("6", "old", "completed", "failed")},
       {PullCiState::failed, {3, 4}}},
      {"a failure without a usable id still fails nothing",
       {build("-1", "abc", "completed", "failed"), build("", "abc", "completed", "failed")},
       {PullCiState::passed, {}}},
  };
  for (const auto& c : cases) {
    std::string reply = R"({"value":[)";
    for (std::size_t i = 0; i < c.builds.size(); ++i) reply += (i ? "," : "") + c.builds[i];
    reply += "]}";
    auto parsed = json::parse(reply);
    // Stops before the dereference below if the joined fragments are not valid JSON.
    ASSERT_TRUE(parsed) << c.what;
    // The head is given in upper case while most rows use "abc", so nearly every match here
    // depends on ignoring case.
    EXPECT_EQ(ado_builds_ci_state(*parsed, "ABC"), c.want) << c.what;
  }
}

// GoogleTest makes a new fixture object for each test, so replies and request counts do not carry
// over.
class AzureDevopsCi : public ::testing::Test {
 protected:
  // Both addresses lead to the fake, and its CA file lets the client verify the fake's
  // certificate. It is static because client_ is initialised with it.
  static ForgeEndpoints endpoints_of(const AdoFake& fake) {
    ForgeEndpoints e;
    e.azure_devops_profile = fake.base();
    e.azure_devops_public = fake.base();
    e.ca_file = fake.ca_file();
    return e;
  }
  // Must be the same token that client_ is built with below, or the fake would not recognise its
  // requests.
  void SetUp() override { fake_.accept_pat("p"); }
  // The defaults describe a record that counts, a failed Task; tests override result or type to
  // make one that must be skipped.
  static std::string task(std::string_view name, std::uint64_t log, std::string_view result = "failed",
                          std::string_view type = "Task") {
    return fmt::format(R"({{"type":"{}","result":"{}","name":"{}","log":{{"id":{}}}}})", type, result, name, log);
  }
  void timeline(std::uint64_t build_id, const std::vector<std::string>& records) {
    std::string body = R"({"records":[)";
    for (std::size_t i = 0; i < records.size(); ++i) body += (i ? "," : "") + records[i];
    fake_.override_path("GET", fmt::format("{}/{}/timeline", kBuilds, build_id), Reply::json(body + "]}"));
  }
  // The body is plain text rather than JSON, so a test can put any bytes in it.
  void log(std::uint64_t build_id, std::uint64_t log_id, std::string text) {
    fake_.override_path("GET", fmt::format("{}/{}/logs/{}", kBuilds, build_id, log_id),
                        Reply{200, {{"Content-Type", "text/plain"}}, std::move(text)});
  }
  // The space of "My Web" appears percent-encoded, as it does in the request path.
  static constexpr std::string_view kBuilds = "/acme/My%20Web/_apis/build/builds";

  // Must stay declared before client_, whose initialiser reads the fake's address and CA file;
  // members are built in declaration order.
  AdoFake fake_;
  AzureDevopsClient client_ = azure_devops_http_client(endpoints_of(fake_), fake_.base(), AzureDevopsPat{"p"});
};

TEST_F(AzureDevopsCi, TheNewestThirtyBuildsOfTheMergeReferenceAreAsked) {
  fake_.override_path("GET", std::string(kBuilds),
                      Reply::json(R"({"value":[{"id":9,"status":"completed","result":"failed","triggerInfo":{"pr.sourceSha":"abc"}}]})"));
  auto ci = ado_pull_ci_state(client_, "acme/My Web/site", 12, "abc");
  ASSERT_TRUE(ci) << ci.error().to_string();
  EXPECT_EQ(*ci, (PullCi{PullCiState::failed, {9}}));
  auto received = fake_.forge().received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().path, kBuilds);
  // Only the start of the query is fixed, so parameters may follow $top. The slashes of
  // refs/pull/12/merge have to arrive encoded as %2F.
  EXPECT_TRUE(received.back().query.starts_with("branchName=refs%2Fpull%2F12%2Fmerge&queryOrder=queueTimeDescending&$top=30"))
      << received.back().query;

  // A server error must come back as an error and not as the state "none", which would read as a
  // pull request without builds.
  fake_.override_path("GET", std::string(kBuilds), Reply::json(R"({"message":"boom"})", 500));
  EXPECT_FALSE(ado_pull_ci_state(client_, "acme/My Web/site", 12, "abc"));

  // The count is taken before the bad names and compared after the loop, which shows that both
  // functions refuse them without sending a request. The names have two parts, an empty middle
  // part, four parts and none.
  const std::size_t sent = fake_.forge().received().size();
  for (const char* spec : {"acme/Web", "acme//site", "acme/Web/site/x", ""}) {
    auto refused = ado_pull_ci_state(client_, spec, 12, "abc");
    ASSERT_FALSE(refused) << spec;
    EXPECT_EQ(refused.error().to_string(), fmt::format("'{}' is not an organization/project/repository name", spec));
    auto logs = ado_failed_build_logs(client_, spec, {1});
    ASSERT_FALSE(logs) << spec;
    EXPECT_EQ(logs.error().to_string(), refused.error().to_string());
  }
  EXPECT_EQ(fake_.forge().received().size(), sent);
}

TEST_F(AzureDevopsCi, FourFailedTasksAtMostWithTheirLogTails) {
  // Build 1: three failed tasks among records that do not count; build 2: two more (only one
  // fits); build 3: its timeline is still read, its task is not.
  timeline(1, {task("compile", 11), task("job", 99, "failed", "Job"), task("lint", 98, "succeeded"),
               R"({"type":"Task","result":"failed","log":{"id":97}})", R"({"type":"Task","result":"failed","name":"nolog"})",
               task("test", 12), task("pack", 13)});
  timeline(2, {task("deploy", 21), task("smoke", 22)});
  timeline(3, {task("late", 31)});
  // 7000 letters plus the 15 of "tail of compile" make 7015 bytes; keeping the last 6000 drops the
  // first 1015, the offset used below.
  log(1, 11, std::string(7000, 'a') + "tail of compile");
  // The byte 0xFF is never valid UTF-8, so the text must carry the replacement character U+FFFD
  // (EF BF BD) in its place.
  log(1, 12, "bad \xff byte");
  // A log that cannot be read still takes one of the four sections, leaving room for a single task
  // of build 2.
  fake_.override_path("GET", fmt::format("{}/1/logs/13", kBuilds), Reply::json(R"({"message":"gone"})", 404));
  log(2, 21, "deploy failed");
  auto text = ado_failed_build_logs(client_, "acme/My Web/site", {1, 2, 3});
  ASSERT_TRUE(text) << text.error().to_string();

  const std::string compile = "## build 1 / compile\n" + (std::string(7000, 'a') + "tail of compile").substr(1015);
  ASSERT_EQ(compile.size(), std::string("## build 1 / compile\n").size() + 6000);
  // Ends inside the "log unavailable" note so that the wording of the error is not fixed; the
  // ends_with check picks up from its closing bracket.
  const std::string expected_start = compile + "\n\n## build 1 / test\nbad \xEF\xBF\xBD byte\n\n## build 1 / pack\n(log unavailable: ";
  EXPECT_TRUE(text->starts_with(expected_start)) << text->substr(0, 300);
  EXPECT_TRUE(text->ends_with(")\n\n## build 2 / deploy\ndeploy failed")) << *text;
  EXPECT_EQ(text->find("smoke"), std::string::npos);
  EXPECT_EQ(text->find("late"), std::string::npos);
  EXPECT_EQ(fake_.count("GET", fmt::format("{}/3/timeline", kBuilds)), 1u);
  // A task beyond the fourth section, or one without a name, must not even have its log requested.
  EXPECT_EQ(fake_.count("GET", fmt::format("{}/2/logs/22", kBuilds)), 0u);
  EXPECT_EQ(fake_.count("GET", fmt::format("{}/1/logs/97", kBuilds)), 0u);

  // Nothing failed: the empty text. A timeline that cannot be read fails the whole text.
  timeline(4, {task("ok", 41, "succeeded")});
  // The fallback "x" tells an error apart from a successful empty text.
  EXPECT_EQ(ado_failed_build_logs(client_, "acme/My Web/site", {4}).value_or("x"), "");
  fake_.override_path("GET", fmt::format("{}/5/timeline", kBuilds), Reply::json(R"({"message":"boom"})", 500));
  // Build 1 is readable and would give sections, yet the result is an error: a failed timeline is
  // not softened to a note the way a failed log is.
  EXPECT_FALSE(ado_failed_build_logs(client_, "acme/My Web/site", {1, 5}));
}

}  // namespace
}  // namespace wendro::forge
