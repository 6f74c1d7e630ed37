// The factory's GitHub texts and readers, and the repositories it creates for itself against the
// loopback stand-in.

#include <gtest/gtest.h>

#include "daemon/forge/factory/repositories.hpp"
#include "tests/fixtures/forge_fakes/fake_forge.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::forge {
namespace {

using forge_fakes::FakeForge;
using forge_fakes::Reply;

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(FactoryGithubTexts, BodiesPathsAndLabels) {
  const Uuid item = Uuid::parse("0a1b2c3d-0000-4000-8000-00000000abcd").value();
  EXPECT_EQ(factory_pull_body("Adds hello.", item, std::string("  Ann "), "wendro-factory"),
            "Adds hello.\n\n---\nOpened by the Wendro factory for Ann, run as wendro-factory.\n"
            "<!-- wendro-factory:item=0a1b2c3d-0000-4000-8000-00000000abcd -->");
  EXPECT_EQ(factory_pull_body("x", item, std::string(" \t"), "u"),
            "x\n\n---\nOpened by the Wendro factory, run as u.\n<!-- wendro-factory:item=0a1b2c3d-0000-4000-8000-00000000abcd -->");
  EXPECT_EQ(json::to_canonical(fork_request_body("acme", false)), R"({"default_branch_only":true,"organization":"acme"})");
  EXPECT_EQ(json::to_canonical(fork_request_body("me", true)), R"({"default_branch_only":true})");
  EXPECT_EQ(repos_list_path("acme", false), "/orgs/acme/repos");
  EXPECT_EQ(repos_list_path("me", true), "/user/repos");
  EXPECT_EQ(factory_tier_label(FactoryTier::T3), "factory:t3");

  const auto labels = repo_labels_from_json(parse(R"([{"name":"bug","color":"d73a4a","description":"broken"},{"name":7},{"name":"idea"}])"));
  EXPECT_EQ(labels, (std::vector<RepoLabel>{{"bug", "d73a4a", "broken"}, {"idea", "ededed", ""}}));
  EXPECT_TRUE(repo_labels_from_json(parse(R"({"name":"x"})")).empty());
}

TEST(FactoryGithubTexts, PullStateAndNumber) {
  auto s = pull_merge_state(parse(R"({"state":"open","merged":false,"mergeable":null})"));
  EXPECT_TRUE(s.open);
  EXPECT_FALSE(s.conflicting);
  s = pull_merge_state(parse(R"({"state":"open","mergeable":false})"));
  EXPECT_TRUE(s.conflicting);
  s = pull_merge_state(parse(R"({"state":"closed","merged":true,"merge_commit_sha":"abc","merged_at":"2026-12-30T10:00:00Z"})"));
  EXPECT_TRUE(s.merged && !s.open);
  EXPECT_EQ(s.merge_commit_sha, "abc");
  EXPECT_TRUE(s.merged_at.has_value());
  EXPECT_EQ(pull_number_and_url(parse(R"({"number":-1})")).error().to_string(), "pull request without a number");
  EXPECT_EQ(pull_number_and_url(parse(R"({"number":4})"))->second, "");
}

TEST(FactoryGithubTexts, FeedbackIsOthersNewWordsOldestFirst) {
  const auto reviews = parse(R"([
    {"user":{"login":"rev"},"submitted_at":"2026-12-30T10:03:00Z","body":"Looks off"},
    {"user":{"login":"rev"},"submitted_at":"2026-12-30T10:05:00Z","body":"  "},
    {"user":{"login":"Wendro-Bot"},"submitted_at":"2026-12-30T10:06:00Z","body":"mine"}])");
  const auto line_comments = parse(R"([
    {"user":{"login":"rev"},"created_at":"2026-12-30T10:01:00Z","path":"src/a.c","line":12,"body":"off by one"},
    {"user":{"login":"rev"},"created_at":"2026-12-30T10:02:00Z","body":"where?"},
    {"user":{"login":"old"},"created_at":"2026-12-30T09:00:00Z","path":"x","body":"seen already"}])");
  const auto comments = parse(R"([{"user":{"login":"owner"},"created_at":"2026-12-30T10:03:00Z","body":"please fix"},
    {"user":{"login":"owner"},"created_at":"not a time","body":"dropped"}])");
  const auto since = Timestamp::parse_rfc3339("2026-12-30T09:30:00Z").value();
  auto got = collect_pull_feedback(reviews, line_comments, comments, since, std::string("wendro-bot"));
  EXPECT_EQ(got.text, "rev: src/a.c:12: off by one\n\nrev: ?: where?\n\nrev: Looks off\n\nowner: please fix");
  EXPECT_EQ(got.latest, Timestamp::parse_rfc3339("2026-12-30T10:03:00Z").value());
  EXPECT_FALSE(collect_pull_feedback(json::Value(), json::Value(), json::Value(), std::nullopt, std::nullopt).latest);
}

TEST(FactoryGithubRepositories, CreatedOnceUnderTheRightOwner) {
  ForgeEndpoints e;
  {
    FakeForge fake;
    e.github_api = fake.base();
    fake.route("GET", "/repos/acme/widget", Reply::json(R"({"full_name":"acme/widget"})"));
    GithubClient client = github_http_client(e, "ghp_x");
    EXPECT_EQ(create_github_repo(client, "acme/widget", "d", false).value_or(true), false);
    EXPECT_EQ(fake.received().size(), 1u);
  }
  struct Case {
    std::string_view name;
    Reply post;
    bool user;
    std::string outcome;  // "created" or the error
  } cases[] = {
      {"case differs", Reply::json(R"({"full_name":"ACME/Widget"})", 201), false, "created"},
      {"another owner", Reply::json(R"({"full_name":"someone/widget"})", 201), true,
       "GitHub created someone/widget, not acme/widget: the factory token belongs to another account"},
      {"refused for an organization", Reply::json(R"({"message":"Resource not accessible"})", 403), false,
       "could not create acme/widget; the factory token needs the organization's Administration (write) permission, or create the "
       "repository on GitHub and try again"},
  };
  for (const auto& c : cases) {
    FakeForge fake;
    e.github_api = fake.base();
    fake.route("POST", c.user ? "/user/repos" : "/orgs/acme/repos", Reply(c.post));
    GithubClient client = github_http_client(e, "ghp_x");
    auto got = create_github_repo(client, "acme/widget", "Made by the factory", c.user);
    if (c.outcome == "created") {
      EXPECT_EQ(got.value_or(false), true) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().chain().front(), c.outcome) << c.name;
    }
    auto sent = fake.received();
    ASSERT_EQ(sent.size(), 2u) << c.name;
    EXPECT_EQ(json::to_canonical(parse(sent[1].body)), R"({"auto_init":true,"description":"Made by the factory","name":"widget","private":true})");
  }
  FakeForge fake;
  e.github_api = fake.base();
  fake.route("GET", "/repos/acme/widget/labels", Reply::json(R"([{"name":"bug"},{"name":"docs","color":"0075ca"}])"));
  GithubClient client = github_http_client(e, "ghp_x");
  EXPECT_EQ(read_repository_labels(client, "acme/widget").value_or(std::vector<std::string>{}), (std::vector<std::string>{"bug", "docs"}));
  EXPECT_EQ(fake.received().at(0).query, "per_page=100");
  EXPECT_EQ(read_repo_labels(client, "acme/nothing").error().chain().front(), "could not read the labels of acme/nothing");
}

}  // namespace
}  // namespace wendro::forge
