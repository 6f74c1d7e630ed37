// The GitLab poll against the loopback stand-in: the client kept in line with the stored token
// and base address, the snapshot build (project cache, scopes, hidden projects, pipeline
// reads), the back-off while the token is refused, and the small rules the poll is made of.

#include <gtest/gtest.h>

#include "daemon/forge/gitlab/account_rules.hpp"
#include "daemon/forge/gitlab/poll.hpp"
#include "tests/fixtures/forge_fakes/gitlab_fake.hpp"
#include "util/json/parser.hpp"

namespace wendro::forge {
namespace {

using forge_fakes::GitlabFake;
using forge_fakes::Reply;
using namespace std::chrono_literals;

const std::string kToken = "glpat-poll-test-token";

// Seconds from now to the state's next poll, rounded.
long due_in(const GitlabAccountPollState& state) {
  return std::chrono::duration_cast<std::chrono::seconds>(state.next_poll_at - GitlabClock::now() + 500ms).count();
}

class GitlabPoll : public testing::Test {
 protected:
  void SetUp() override {
    fake_.accept(kToken);
    account_.id = Uuid::v4();
    account_.name = "work";
    account_.base_url = fake_.base();
    account_.poll_interval_secs = 60;
    token_ = GitlabToken{kToken, trim_trailing_slashes(fake_.base()), "gl-user", 7, 1};
  }
  GitlabPollContext context() {
    GitlabPollContext c;
    c.stored_token = [this] { return token_; };
    c.publish = [this](GitlabAccountPollState&, bool force) { published_.push_back(force); };
    return c;
  }
  void poll() { poll_gitlab_account(context(), account_, state_); }

  GitlabFake fake_;
  GitlabAccountConfig account_;
  std::optional<GitlabToken> token_;
  GitlabAccountPollState state_{Uuid::v4()};
  std::vector<bool> published_;
};

TEST(GitlabPollRules, SummariesProjectPathsAndStopRules) {
  EXPECT_EQ(summarize_errors({}), std::nullopt);
  EXPECT_EQ(summarize_errors({"a", "b", "c", "d", "e"}), "a; b; c; d; e");
  EXPECT_EQ(summarize_errors({"a", "b", "c", "d", "e", "f", "g"}), "a; b; c; d; e; and 2 more");

  struct Case {
    std::optional<std::string> reference;
    std::optional<std::string> path;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt},
                                         {"!12", std::nullopt},
                                         {"a/b/c", std::nullopt},
                                         {"a/b/c!12", "a/b/c"}}) {
    GitlabMergeRequestSummary s;
    s.project_reference = c.reference;
    EXPECT_EQ(merge_request_project_path(s), c.path) << c.reference.value_or("none");
  }

  struct Stop {
    ForgeError error;
    bool unauthorized, stops;
  };
  for (const Stop& c : std::vector<Stop>{
           {ForgeError(GitlabError{"GET /user", 401, "no"}).context("outer"), true, true},
           {ForgeError(GitlabError{"GET /user", 403, "no"}), false, false},
           {ForgeError(GitlabThrottled{"GET /x", 429, 5}), false, true},
           {ForgeError(Error("plain")), false, false}}) {
    EXPECT_EQ(is_gitlab_unauthorized(c.error), c.unauthorized) << c.error.to_string();
    EXPECT_EQ(stops_gitlab_poll(c.error), c.stops) << c.error.to_string();
  }

  GitlabAccountConfig account;
  account.pinned = {"ACME/Two"};
  std::vector<GitlabProjectEntry> list{{1, "acme/one", {}, "u", false}, {2, "acme/two", {}, "u", false}, {3, "acme/three", {}, "u", false}};
  auto ordered = pinned_projects_first(list, account);
  EXPECT_EQ(ordered[0].path_with_namespace, "acme/two");
  EXPECT_EQ(ordered[1].path_with_namespace, "acme/one");
  EXPECT_EQ(ordered[2].path_with_namespace, "acme/three");
}

TEST(GitlabPollRules, SummaryAndProjectReaders) {
  struct Case {
    std::string json;
    std::string error;  // empty: reads
    bool draft = false;
  };
  const std::string tail = R"("project_id":1,"title":"t","source_branch":"s","target_branch":"m","web_url":"w","created_at":"2024-05-01 10:00:00Z","updated_at":"2024-05-01T12:00:00+02:00")";
  for (const Case& c : std::vector<Case>{
           {R"({"iid":7,"author":{"username":"u"},"draft":false,"work_in_progress":true,)" + tail + "}", "", false},
           {R"({"iid":7,"author":{"username":"u"},"work_in_progress":true,)" + tail + "}", "", true},
           {R"({"iid":7,)" + tail + "}", "GitLab merge request !7: GitLab returned no author"},
           {R"({"iid":7,"author":null,)" + tail + "}", "GitLab merge request !7: GitLab returned no username"},
           {R"({"iid":3.0,"author":{"username":"u"},)" + tail + "}", "GitLab field iid is not a number"}}) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    auto read = read_gitlab_merge_request_summary(*v);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().to_string();
      EXPECT_EQ(read->draft, c.draft);
      EXPECT_EQ(read->created_at, read->updated_at);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().to_string(), c.error);
    }
  }
  auto projects = read_gitlab_project_list(*json::parse(
      R"([{"id":1,"path_with_namespace":"a/b","default_branch":"","web_url":"w","archived":false},{"id":2,"path_with_namespace":"a/c","archived":false}])"));
  ASSERT_FALSE(projects);
  EXPECT_EQ(projects.error().to_string(), "GitLab returned no web_url");
  auto one = read_gitlab_project_list(*json::parse(R"([{"id":1,"path_with_namespace":"a/b","default_branch":"","web_url":"w","archived":true}])"));
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0].default_branch, std::nullopt);
  EXPECT_EQ(read_gitlab_project_list(*json::parse("{}")).error().to_string(), "GitLab project list is not a list");
  EXPECT_EQ(gitlab_namespace_kind(*json::parse(R"({"kind":"organization"})")).error().to_string(),
            "unknown GitLab namespace kind \"organization\"");
}

TEST(GitlabPollRules, AccountChecks) {
  GitlabAccountConfig a;
  a.name = "  work ";
  a.base_url = " https://GitLab.example.com/api/v4/ ";
  a.group = " /acme/team/ ";
  a.pinned = {"acme/app", "acme/app"};
  auto n = normalize_gitlab_account(a);
  EXPECT_EQ(n.name, "work");
  EXPECT_EQ(n.base_url, "https://gitlab.example.com");
  EXPECT_EQ(n.group, "acme/team");
  EXPECT_EQ(n.pinned.size(), 1u);
  EXPECT_TRUE(validate_gitlab_account(n));

  struct Case {
    std::function<void(GitlabAccountConfig&)> change;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {[](auto& x) { x.name = ""; }, "account name must be 1-100 characters"},
           {[](auto& x) { x.poll_interval_secs = 29; }, "poll interval must be 30-3600 seconds"},
           {[](auto& x) { x.base_url = "http://gitlab.example.com"; }, "the GitLab base URL must use https (http only for a loopback host)"},
           {[](auto& x) { x.group = "acme/../x"; }, "'acme/../x' is not a GitLab group or namespace path"},
           {[](auto& x) { x.group.reset(); x.purpose = ForgeAccountPurpose::Factory; }, "a factory account needs the GitLab group it works in"},
           {[](auto& x) { x.hidden = {"solo"}; }, "'solo' is not a group/project path"}}) {
    auto x = n;
    c.change(x);
    auto ok = validate_gitlab_account(x);
    ASSERT_FALSE(ok) << c.error;
    EXPECT_EQ(ok.error().to_string(), c.error);
  }
}

// The client follows the stored token and the base address; a token set for another address
// is never used.
TEST_F(GitlabPoll, TheClientFollowsTheTokenAndTheBaseAddress) {
  ForgeEndpoints endpoints;
  state_.client_base_url = account_.base_url;
  auto none = ensure_gitlab_client(endpoints, account_, std::nullopt, state_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(state_.snapshot.auth.token_set);
  EXPECT_EQ(state_.token_problem, std::nullopt);

  state_.rejections = 3;
  ASSERT_TRUE(*ensure_gitlab_client(endpoints, account_, token_, state_));
  EXPECT_EQ(state_.rejections, 0u);
  EXPECT_EQ(state_.snapshot.auth.username, "gl-user");

  // The same token: the client and its caches stay; only the user name follows.
  state_.pipeline_cache["a/b#abc"] = {};
  token_->username = "renamed";
  ASSERT_TRUE(*ensure_gitlab_client(endpoints, account_, token_, state_));
  EXPECT_EQ(state_.pipeline_cache.size(), 1u);
  EXPECT_EQ(state_.snapshot.auth.username, "renamed");

  // A trailing "/" keeps the token but rebuilds the client.
  account_.base_url += "/";
  ASSERT_TRUE(*ensure_gitlab_client(endpoints, account_, token_, state_));
  EXPECT_TRUE(state_.pipeline_cache.empty());

  // Another host: the token is refused.
  state_.pipeline_cache["a/b#abc"] = {};
  account_.base_url = "http://127.0.0.2:1";
  ASSERT_FALSE(*ensure_gitlab_client(endpoints, account_, token_, state_));
  EXPECT_EQ(state_.token_problem, "base URL changed, set the token again");
  EXPECT_FALSE(state_.snapshot.auth.token_set);
  EXPECT_TRUE(state_.pipeline_cache.empty());

  // A cleared entry is no token and no problem; one without a recorded base is refused.
  ASSERT_FALSE(*ensure_gitlab_client(endpoints, account_, GitlabToken{"  ", std::nullopt, {}, {}, 2}, state_));
  EXPECT_EQ(state_.token_problem, std::nullopt);
  ASSERT_FALSE(*ensure_gitlab_client(endpoints, account_, GitlabToken{kToken, std::nullopt, {}, {}, 3}, state_));
  EXPECT_EQ(state_.token_problem, "base URL changed, set the token again");

  // A base address the client refuses: the error, and the next call tries again.
  account_.base_url = "ftp://gitlab.example.com";
  token_->base_url = "ftp://gitlab.example.com";
  EXPECT_FALSE(ensure_gitlab_client(endpoints, account_, token_, state_));
  EXPECT_FALSE(state_.client);
  EXPECT_FALSE(ensure_gitlab_client(endpoints, account_, token_, state_));
}

TEST_F(GitlabPoll, WithoutAUsableTokenNoRequestIsMade) {
  token_.reset();
  poll();
  EXPECT_EQ(state_.snapshot.last_error, std::nullopt);
  EXPECT_EQ(due_in(state_), 60);
  token_ = GitlabToken{kToken, "https://other.example", {}, {}, 1};
  poll();
  EXPECT_EQ(state_.snapshot.last_error, "base URL changed, set the token again");
  EXPECT_TRUE(fake_.forge().received().empty());
}

// Member scope: projects in GitLab's order with the pinned one first, merge requests newest
// first without the hidden project's, pipeline statuses; the project list is reused within
// 600 s, final pipeline statuses are not read again, running ones are.
TEST_F(GitlabPoll, TheSnapshotListsProjectsMergeRequestsAndPipelines) {
  fake_.add_project({1, "acme/app"});
  fake_.add_project({2, "acme/old", true});
  fake_.add_project({3, "acme/lib"});
  fake_.add_project({4, "acme/secret"});
  fake_.add_merge_request({10, 1, "", "aaaaaaa1", "2026-05-01T10:00:00Z"});
  fake_.add_merge_request({11, 3, "", "bbbbbbb2", "2026-05-02T10:00:00Z"});
  fake_.add_merge_request({12, 4, "", "ccccccc3", "2026-05-03T10:00:00Z"});
  fake_.add_merge_request({13, 1, "", "abc123", "2026-04-01T10:00:00Z"});  // not a commit id
  fake_.pipeline("aaaaaaa1", "success");
  fake_.pipeline("bbbbbbb2", "running");
  account_.pinned = {"ACME/lib"};
  account_.hidden = {"Acme/Secret"};
  poll();
  const auto& s = state_.snapshot;
  ASSERT_EQ(s.projects.size(), 4u);
  EXPECT_EQ(s.projects[0].path_with_namespace, "acme/lib");
  EXPECT_EQ(s.projects[1].path_with_namespace, "acme/app");
  ASSERT_EQ(s.open_merge_requests.size(), 3u);
  EXPECT_EQ(s.open_merge_requests[0].iid, 11u);
  EXPECT_EQ(s.open_merge_requests[0].pipeline_status, GitlabPipelineStatus::Running);
  EXPECT_EQ(s.open_merge_requests[1].iid, 10u);
  EXPECT_EQ(s.open_merge_requests[1].pipeline_status, GitlabPipelineStatus::Success);
  EXPECT_EQ(s.open_merge_requests[2].pipeline_status, GitlabPipelineStatus::None);
  EXPECT_EQ(s.last_error, "acme/app!13: not a commit id: abc123");
  EXPECT_TRUE(s.fetched_at);
  EXPECT_EQ(due_in(state_), 60);
  // The archived project is never asked.
  EXPECT_EQ(fake_.count_prefix("/api/v4/projects/acme%2Fold"), 0u);
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_TRUE(published_[0]);

  const auto listings = fake_.count_prefix("/api/v4/projects") - fake_.count_prefix("/api/v4/projects/");
  const auto pipeline_reads = fake_.pipeline_reads();
  poll();
  EXPECT_EQ(fake_.count_prefix("/api/v4/projects") - fake_.count_prefix("/api/v4/projects/"), listings);
  EXPECT_EQ(fake_.pipeline_reads(), pipeline_reads + 1);  // only the running one
  EXPECT_FALSE(published_[1]);  // nothing changed

  state_.project_cache_at.reset();
  poll();
  EXPECT_EQ(fake_.count_prefix("/api/v4/projects") - fake_.count_prefix("/api/v4/projects/"), listings + 1);
}

TEST_F(GitlabPoll, PipelineReadsStopAtFortyPerPoll) {
  fake_.add_project({1, "acme/app"});
  for (std::uint64_t i = 0; i < 50; ++i)
    fake_.add_merge_request({100 + i, 1, "", fmt::format("{:07x}", 0xa000000 + i), fmt::format("2026-05-01T10:{:02}:00Z", i)});
  poll();
  EXPECT_EQ(fake_.pipeline_reads(), 40u);
  EXPECT_EQ(state_.pipeline_cache.size(), 50u);
  poll();  // every commit still has no pipeline: all fifty are read again, forty a poll
  EXPECT_EQ(fake_.pipeline_reads(), 80u);
}

// A group: merge requests group-wide, a project outside the list named by its reference.
TEST_F(GitlabPoll, AGroupReadsItsMergeRequestsGroupWide) {
  fake_.name_space("acme", "group");
  fake_.add_project({1, "acme/app"});
  fake_.add_merge_request({10, 1});
  fake_.add_merge_request({11, 99, "acme/sub/deep!11"});
  fake_.add_merge_request({12, 98});
  account_.group = "acme";
  poll();
  ASSERT_EQ(state_.snapshot.open_merge_requests.size(), 2u) << state_.snapshot.last_error.value_or("");
  EXPECT_EQ(state_.snapshot.open_merge_requests[0].project, "acme/app");
  EXPECT_EQ(state_.snapshot.open_merge_requests[1].project, "acme/sub/deep");

  account_.group = "nobody";
  poll();
  EXPECT_EQ(state_.snapshot.last_error.value_or("").rfind("could not read the GitLab group 'nobody': ", 0), 0u)
      << state_.snapshot.last_error.value_or("");
  EXPECT_EQ(state_.snapshot.open_merge_requests.size(), 2u);  // the last good lists stay
}

// One project's failed read is an item error; a refused token ends the build with the lists
// as they were.
TEST_F(GitlabPoll, ItemErrorsGoOnARefusedTokenEndsTheBuild) {
  fake_.add_project({1, "acme/one"});
  fake_.add_project({2, "acme/two"});
  fake_.add_project({3, "acme/three"});
  fake_.add_merge_request({10, 1});
  fake_.add_merge_request({30, 3});
  fake_.override_path("/api/v4/projects/acme%2Ftwo/merge_requests", Reply::json(R"({"message":"404 Project Not Found"})", 404));
  poll();
  ASSERT_EQ(state_.snapshot.open_merge_requests.size(), 2u);
  EXPECT_EQ(state_.snapshot.last_error.value_or("").rfind("acme/two: ", 0), 0u) << state_.snapshot.last_error.value_or("");

  fake_.override_path("/api/v4/projects/acme%2Fthree/merge_requests", Reply::json(R"({"message":"401 Unauthorized"})", 401));
  fake_.add_merge_request({11, 1});
  poll();
  EXPECT_EQ(state_.snapshot.open_merge_requests.size(), 2u);  // nothing of the first project is used
  EXPECT_EQ(state_.rejections, 1u);
}

// Six refusals back off 120, 240, 480, 960, 1800, 1800 s; another failure keeps the count;
// a success ends the back-off.
TEST_F(GitlabPoll, ARefusedTokenBacksOff) {
  fake_.refuse_all();
  for (long expected : {120L, 240L, 480L, 960L, 1800L, 1800L}) {
    poll();
    EXPECT_EQ(due_in(state_), expected);
  }
  EXPECT_EQ(state_.rejections, 6u);
  EXPECT_NE(state_.snapshot.last_error.value_or("").find("401"), std::string::npos);
  fake_.override_path("/api/v4/projects", Reply::json(R"({"message":"boom"})", 500));
  poll();
  EXPECT_EQ(state_.rejections, 6u);
  EXPECT_EQ(due_in(state_), 60);
  fake_.clear_override("/api/v4/projects");
  fake_.accept(kToken);
  poll();
  EXPECT_EQ(state_.rejections, 0u);
  EXPECT_EQ(state_.snapshot.last_error, std::nullopt);
}

TEST_F(GitlabPoll, AThrottleWaitsLongerThanTheInterval) {
  fake_.override_path("/api/v4/projects", Reply::json("{}", 429).with("retry-after", "600"));
  poll();
  EXPECT_EQ(due_in(state_), 600);
  account_.poll_interval_secs = 900;
  poll();
  EXPECT_EQ(due_in(state_), 900);
  EXPECT_EQ(state_.rejections, 0u);
}

}  // namespace
}  // namespace wendro::forge
