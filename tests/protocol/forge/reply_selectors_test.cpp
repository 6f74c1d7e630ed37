/*
 * Feeds small JSON replies to the reply selectors and checks what they pick out: the build state
 * of a commit, failed run ids, label names and assignee logins. Replies written as text go through
 * parsed() first. Unfit entries are mixed in to pin that they are passed over.
 */
#include "protocol/forge/reply_selectors.hpp"

#include <gtest/gtest.h>

#include "util/json/parser.hpp"

namespace wendro {
namespace {

// A text that does not parse fails the test without stopping it; the caller goes on with a default
// value.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

TEST(PrBuildOutcome, OnlyBuildsOfTheSourceCommitCount) {
  using State = PrBuildOutcome::State;
  struct Case {
    const char* reply;
    State state;
    std::vector<std::uint64_t> failed;
  };
  // A still running build outweighs a finished one, and partiallySucceeded counts as Failed. The
  // commit sits under the flat key "pr.sourceSha"; a nested pr object does not match.
  const Case cases[] = {
      {R"({"value":[]})", State::NoBuilds, {}},
      {R"({})", State::NoBuilds, {}},
      {R"({"value":[{"triggerInfo":{"pr.sourceSha":"other"},"status":"completed","result":"failed","id":1}]})",
       State::NoBuilds, {}},
      {R"({"value":[{"triggerInfo":{"pr.sourceSha":"abc"},"status":"completed","result":"succeeded","id":1},)"
       R"({"triggerInfo":{"pr.sourceSha":"ABC"},"status":"inProgress","id":2}]})",
       State::Pending, {}},
      {R"({"value":[{"triggerInfo":{"pr.sourceSha":"abc"},"status":"completed","result":"partiallySucceeded","id":17}]})",
       State::Failed, {17}},
      {R"({"value":[{"triggerInfo":{"pr.sourceSha":"abc"},"status":"completed","result":"failed"}]})",
       State::Succeeded, {}},
      {R"({"value":[{"triggerInfo":{"pr":{"sourceSha":"abc"}},"status":"completed","result":"failed","id":3}]})",
       State::NoBuilds, {}},
  };
  for (const Case& c : cases) {
    // The mixed case differs from both "abc" and "ABC", so the rows match only if case is ignored.
    const PrBuildOutcome got = pr_build_outcome(parsed(c.reply), "AbC");
    EXPECT_EQ(got.state, c.state) << c.reply;
    EXPECT_EQ(got.failed_build_ids, c.failed) << c.reply;
  }
}

TEST(ReplySelectors, FailedRunsAndProjectItemTexts) {
  EXPECT_EQ(failed_workflow_run_ids(parsed(R"([{"id":1,"conclusion":"failure"},{"id":2,"conclusion":null},)"
                                           R"({"id":3,"conclusion":"cancelled"},{"id":-4,"conclusion":"failure"}])")),
            (std::vector<std::uint64_t>{1}));
  // Unfit entries must not use up the limit: among the first ten elements only l0 to l4 have a
  // text name, and l9 is at index 19.
  std::string many = "[null";
  for (int i = 0; i < 12; ++i) many += R"(,{"name":"l)" + std::to_string(i) + R"("},{"name":1})";
  many += "]";
  const auto names = label_names(parsed(many), 10);
  // Fatal, because front() and back() on an empty vector are undefined.
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "l0");
  EXPECT_EQ(names.back(), "l9");
  EXPECT_EQ(assignee_logins(parsed(R"([{"login":"me"},{"name":"x"}])"), 10), (std::vector<std::string>{"me"}));
  EXPECT_TRUE(assignee_logins(json::Value(), 10).empty());
}

}  // namespace
}  // namespace wendro
