// The issue references of cards filed from GitHub issues: the tracking line, a repository's
// address and the issues an issue's text says it waits on.

#include <gtest/gtest.h>

#include "daemon/factory/forge/issue_refs.hpp"

namespace wendro::factory {
namespace {

TEST(IssueRefs, TrackingLineNamesTheIssueAndItsAddress) {
  EXPECT_EQ(issue_tracking_line("acme/widget", 7),
            "This card tracks the GitHub issue acme/widget#7 (https://github.com/acme/widget/issues/7). "
            "End the commit message with `Fixes acme/widget#7`.");
}

TEST(IssueRefs, RepositoryOfAnAddress) {
  struct Case {
    std::string_view text;
    std::optional<std::string> repo;
  };
  const Case cases[] = {
      {"github.com/acme/widget", "acme/widget"},
      {"https://github.com/acme/widget", std::nullopt},  // no scheme before the host
      {"www.github.com/acme/widget", std::nullopt},
      {"github.com/acme/widget/issues/3", std::nullopt},
      {"github.com/acme", std::nullopt},
      {"github.community/acme/widget", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(github_repo_from_address(c.text), c.repo) << c.text;
}

TEST(IssueRefs, DependencyNumbers) {
  using N = std::vector<std::uint64_t>;
  struct Case {
    std::string_view text;
    N numbers;
  };
  const Case cases[] = {
      {"Depends on #12, #13 and #14.", {12, 13, 14}},
      {"blocked by #5 or #6", {5, 6}},
      {"Waits on: #7", {7}},
      {"Blocked By #9", {9}},
      {"requires https://github.com/Acme/Widget/issues/21", {21}},
      {"requires http://www.github.com/acme/widget/issues/22 & #23", {22, 23}},
      {"requires github.com/acme/widget/issues/24", {24}},
      {"depends on github.com/other/repo/issues/3, #4", {}},  // another repository ends the list
      {"requires #0", {}},
      {"after #3, then #4", {3}},
      {"preafter #2", {}},
      {"(after #2)", {2}},
      {"after #99999999999999999999", {}},
      {"waits on #8. Depends on #9 and #8", {9, 8}},  // phrase order first, each number once
      {"depends on #", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(issue_dependency_numbers(c.text, "acme/widget"), c.numbers) << c.text;
}

}  // namespace
}  // namespace wendro::factory
