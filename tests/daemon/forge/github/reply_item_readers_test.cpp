// The readers of GraphQL "nodes" arrays (logins, projects) and of the same-repository issues
// of a dependency list: tables of replies with good, missing and mistyped elements.

#include <gtest/gtest.h>

#include <tuple>

#include "daemon/forge/github/api/project_readers.hpp"
#include "daemon/forge/github/api/readers.hpp"
#include "util/json/parser.hpp"

namespace wendro::forge {
namespace {

json::Value parse(std::string_view text) { return *json::parse(text); }

TEST(GithubReplyItemReaders, LoginAndProjectNodes) {
  struct Case {
    const char* what;
    const char* connection;
    std::vector<std::string> logins;
    std::vector<std::string> project_ids;
  };
  const Case cases[] = {
      {"no nodes", R"({"pageInfo":{}})", {}, {}},
      {"nodes an object", R"({"nodes":{"login":"octo","id":"P","number":1,"title":"t"}})", {}, {}},
      {"nodes null", R"({"nodes":null})", {}, {}},
      {"logins", R"({"nodes":[null,{},{"login":5},{"login":"octo"},{"login":""}]})", {"octo", ""}, {}},
      {"projects",
       R"({"nodes":[null,{"id":"P1","number":1,"title":"a"},{"id":7,"number":2,"title":"b"},{"id":"P3","number":-1,"title":"c"},
                    {"id":"P4","number":1.5,"title":"d"},{"id":"P5","number":3},{"id":"P6","number":"4","title":"f"},
                    {"id":"P7","number":0,"title":"g","login":"x"}]})",
       {"x"},
       {"P1", "P7"}},
  };
  for (const auto& c : cases) {
    const auto connection = parse(c.connection);
    const json::Array* nodes = connection_node_array(connection);
    EXPECT_EQ(read_github_node_logins(nodes), c.logins) << c.what;
    std::vector<std::string> ids;
    for (const auto& p : read_github_project_nodes(nodes)) ids.push_back(p.id);
    EXPECT_EQ(ids, c.project_ids) << c.what;
  }

  // The optional members of a project take their defaults when missing or mistyped.
  const auto nodes = parse(R"([{"id":"P","number":9,"title":"t","owner":{"login":"org"},"closed":true,"url":"u"},
                               {"id":"Q","number":9,"title":"t","owner":{"login":3},"closed":"yes","url":5}])");
  const auto projects = read_github_project_nodes(&nodes.as_array());
  ASSERT_EQ(projects.size(), 2u);
  auto fields = [](const GithubProject& p) { return std::tie(p.id, p.owner, p.number, p.title, p.closed, p.url); };
  const GithubProject full{"P", "org", 9, "t", true, "u"}, defaults{"Q", "", 9, "t", false, ""};
  EXPECT_EQ(fields(projects[0]), fields(full));
  EXPECT_EQ(fields(projects[1]), fields(defaults));
}

TEST(GithubReplyItemReaders, IssuesOfOneRepositoryInADependencyList) {
  const auto list = parse(R"([
      {"repository_url":"https://api.github.com/repos/Owner/Repo","number":1},
      {"repository_url":"https://api.github.com/repos/owner/repo-two","number":2},
      {"repository_url":"https://api.github.com/repos/other/owner/repo","number":3},
      {"repository_url":"https://api.github.com/repos/owner/repo"},
      {"repository_url":"https://api.github.com/repos/owner/repo","number":"5"},
      {"repository_url":"https://api.github.com/repos/owner/repo","number":-6},
      {"repository_url":"https://api.github.com/repos/owner/repo","number":7.5},
      {"repository_url":{"url":"https://api.github.com/repos/owner/repo"},"number":8},
      {"number":9},
      null,
      {"repository_url":"https://api.github.com/repos/owner/repo","number":10}])");
  EXPECT_EQ(same_repo_suffix("Owner/Repo"), "/repos/owner/repo");
  EXPECT_EQ(read_same_repo_issue_numbers(list.as_array(), same_repo_suffix("Owner/Repo")), (std::vector<std::uint64_t>{1, 10}));
  EXPECT_EQ(read_same_repo_issue_numbers(list.as_array(), same_repo_suffix("owner/repo-two")), (std::vector<std::uint64_t>{2}));
}

}  // namespace
}  // namespace wendro::forge
