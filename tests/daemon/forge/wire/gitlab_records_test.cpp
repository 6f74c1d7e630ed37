// GitLab's merge requests, pipelines and failed jobs read strictly, and the calls that use
// them against the stand-in.

#include <gtest/gtest.h>

#include "daemon/forge/gitlab/client.hpp"
#include "daemon/forge/gitlab/records.hpp"
#include "tests/daemon/forge/wire/wire_support.hpp"
#include "util/json/parser.hpp"

#include <fmt/format.h>

namespace wendro::forge {
namespace {

using forge_fakes::FakeForge;
using forge_fakes::Reply;

// The result is dereferenced unchecked, so it is meant for literals known to be valid JSON.
json::Value parse(std::string_view t) { return *json::parse(t); }

// Three details matter here: the state is "locked", has_conflicts is absent, and merged_at has a
// space in place of the "T" and an offset in place of "Z".
constexpr std::string_view kMr = R"({"iid":7,"title":"T","source_branch":"feat/a b","target_branch":"main",
  "source_project_id":1,"target_project_id":1,"state":"locked","web_url":"w","merged_at":"2024-05-01 12:00:00+02:00"})";

TEST(GitlabRecords, MembersAreCheckedInOrderAndNamed) {
  auto mr = parse_gitlab_merge_request(parse(kMr));
  ASSERT_TRUE(mr) << mr.error().to_string();
  // A locked merge request counts as open, and a missing has_conflicts reads as false. The time
  // 12:00 at +02:00 is 10:00 UTC.
  EXPECT_EQ(mr->state, GitlabMergeRequestState::open);
  EXPECT_FALSE(mr->has_conflicts);
  EXPECT_EQ(mr->merged_at, *Timestamp::parse_rfc3339("2024-05-01T10:00:00Z"));
  // The first bad member decides the error. The iid is read first, because later errors are
  // prefixed with it ("!7"), while an error in the iid itself has no prefix. 3.0 is refused
  // although its value is whole, and null counts as missing.
  struct Row {
    std::string json;
    std::string text;
  } rows[] = {
      {R"({"iid":-3})", "GitLab field iid is not a number"},
      {R"({"iid":3.0})", "GitLab field iid is not a number"},
      {R"({"iid":null})", "GitLab returned no iid"},
      {R"({"iid":7})", "GitLab merge request !7: GitLab returned no title"},
      {R"({"iid":7,"title":"T","source_branch":"b","target_branch":"m","source_project_id":1,"target_project_id":1,
           "state":"reopened"})",
       "GitLab merge request !7: unknown GitLab merge request state \"reopened\""},
      {R"({"iid":7,"title":"T","source_branch":"b","target_branch":"m","source_project_id":1,"target_project_id":1,
           "state":"merged","merged_at":"yesterday"})",
       "GitLab merge request !7: GitLab field merged_at is not a timestamp: yesterday"},
  };
  for (const Row& row : rows) {
    auto got = parse_gitlab_merge_request(parse(row.json));
    ASSERT_FALSE(got) << row.json;
    // Only the start of the text is compared, which leaves room for further detail after it.
    EXPECT_EQ(got.error().to_string().substr(0, row.text.size()), row.text);
  }
  // GitLab has more status words than the enum has values, so several words share one value.
  for (auto [text, status] : {std::pair{"manual", GitlabPipelineStatus::Skipped}, {"waiting_for_resource", GitlabPipelineStatus::Pending},
                              {"canceling", GitlabPipelineStatus::Canceled}})
    EXPECT_EQ(*gitlab_pipeline_status_from_text(text), status);
  EXPECT_EQ(gitlab_pipeline_status_from_text("we\"ird").error().to_string(), R"(unknown GitLab pipeline status "we\"ird")");
  EXPECT_EQ(read_gitlab_pipeline_list(parse("{}")).error().to_string(), "GitLab pipeline list is not a list");
  EXPECT_TRUE(read_gitlab_pipeline_list(parse("[]"))->empty());
}

TEST(GitlabRecords, OnlyFailedJobsThatMayNotFailAreKept) {
  // The second job has nothing but a status, so reading its other members would fail. Its presence
  // shows that jobs which did not fail are dropped before those members are required.
  auto jobs = read_gitlab_failed_jobs(parse(R"([
    {"status":"failed","allow_failure":true,"id":1,"name":"a","stage":"s","web_url":"w"},
    {"status":"running"},
    {"status":"failed","allow_failure":false,"id":3,"name":"c","stage":"s","web_url":"w"}])"));
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ(jobs->front().id, 3u);
  // A failed job must say whether it may fail. Without allow_failure the whole read fails, and no
  // default is assumed.
  EXPECT_EQ(read_gitlab_failed_jobs(parse(R"([{"status":"failed"}])")).error().to_string(), "GitLab returned no allow_failure");
}

TEST(GitlabCalls, OpenMergeRequestsAndPipelineStatus) {
  FakeForge fake;
  // Same branch name, but its source project 9 differs from its target project 1. It is listed
  // first, so taking the first match would return iid 1 where 7 is expected.
  std::string fork = R"({"iid":1,"title":"F","source_branch":"feat/a b","target_branch":"main","source_project_id":9,
    "target_project_id":1,"state":"opened","web_url":"w"})";
  fake.route("GET", "/api/v4/projects/g%2Fp/merge_requests", Reply::json("[" + fork + "," + std::string(kMr) + "]"));
  auto pipeline = [](int id, const char* status) {
    // Doubled braces are fmt's escape for literal ones, and the single pairs are the two
    // placeholders.
    return fmt::format(R"({{"id":{},"status":"{}","ref":"main","sha":"abc","web_url":"w"}})", id, status);
  };
  // The success entry comes first but has the lower id 12, so list order alone does not decide.
  // Two entries share the highest id 15, and the expected answer, Running, is the second of them.
  fake.route("GET", "/api/v4/projects/g%2Fp/pipelines",
             Reply::json("[" + pipeline(12, "success") + "," + pipeline(15, "failed") + "," + pipeline(15, "running") + "]"));
  auto client = gitlab_http_client(wire_test::endpoints_for(fake), fake.base(), wire_test::secret("glpat-records"));
  auto mr = find_open_merge_request(*client, "g%2Fp", "feat/a b");
  ASSERT_TRUE(mr) << mr.error().to_string();
  ASSERT_TRUE(*mr);
  EXPECT_EQ((*mr)->iid, 7u);
  EXPECT_EQ(fake.received()[0].query, "state=opened&source_branch=feat%2Fa%20b&per_page=100&page=1");
  std::string sha(40, 'A');
  auto status = commit_pipeline_status(*client, "g/p", sha);
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(*status, GitlabPipelineStatus::Running);
  EXPECT_EQ(fake.received()[1].query, "sha=" + sha + "&order_by=id&sort=desc&per_page=100&page=1");
  // The id is checked before any request goes out, so the count below stays at the two made above.
  EXPECT_EQ(commit_pipeline_status(*client, "g/p", "abcde").error().to_string(), "not a commit id: abcde");
  EXPECT_EQ(fake.received().size(), 2u);
}

}  // namespace
}  // namespace wendro::forge
