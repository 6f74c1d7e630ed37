// Which projects are checkouts of a forge repository: the remote address forms each forge
// recogniser takes, the scan over project folders (kept in order, the rest left out), and the
// answer's node and its failure.

#include <stdexcept>

#include <gtest/gtest.h>

#include "daemon/git/project_repos.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/forges.hpp"
#include "tests/daemon/git/git_fixture.hpp"

namespace wendro::daemon::git::testing {
namespace {

namespace sm = server_message;

// Follows a remote address from the two recognisers up to the served answer. The table test calls
// the recognisers directly; the fixture tests write small project folders and send them through
// serve_project_repos, whose scan step is a parameter, so one test can swap in a scan that throws.
// The last test stays at the protocol level, where a malformed node id is refused while the
// message is being read.
TEST(ForgeRemoteRepo, AddressFormsOfEachForge) {
  struct Case {
    const char* url;
    std::optional<std::string> github;
    std::optional<std::string> azure;
  };
  // The host is compared without regard to case, while owner and name keep theirs. Credentials, a
  // port, a trailing slash and ".git" fall away, and %20 becomes a space. Path segments are
  // counted strictly: "o" alone is too short and "o/n/tree" too long for GitHub.
  const Case cases[] = {
      {"https://github.com/Owner/Name.git", "Owner/Name", std::nullopt},
      {"https://token@GitHub.com/o/n/", "o/n", std::nullopt},
      {"git@github.com:o/n.git", "o/n", std::nullopt},
      {"ssh://git@github.com:22/o/n", "o/n", std::nullopt},
      {"https://github.com/o/n/tree", std::nullopt, std::nullopt},
      {"https://github.com/o", std::nullopt, std::nullopt},
      {"https://github.example.com/o/n.git", std::nullopt, std::nullopt},
      {"https://gitlab.com/o/n.git", std::nullopt, std::nullopt},
      {"/srv/mirrors/github.com/o/n", std::nullopt, std::nullopt},
      {"https://org@dev.azure.com/org/My%20Project/_git/repo", std::nullopt, "org/My Project/repo"},
      {"git@ssh.dev.azure.com:v3/org/proj/repo", std::nullopt, "org/proj/repo"},
      {"https://org.visualstudio.com/proj/_git/repo", std::nullopt, "org/proj/repo"},
      {"https://org.visualstudio.com/DefaultCollection/proj/_git/repo", std::nullopt, "org/proj/repo"},
      {"org@vs-ssh.visualstudio.com:v3/org/proj/repo", std::nullopt, "org/proj/repo"},
      {"https://dev.azure.com/org/proj/repo", std::nullopt, std::nullopt},
      {"https://dev.azure.com/org/proj/_git/repo/extra", std::nullopt, std::nullopt},
  };
  // Each address goes through both recognisers, so a GitHub address must also be refused as an
  // Azure DevOps one, and the other way round.
  for (const auto& c : cases) {
    EXPECT_EQ(github_remote_repo(c.url), c.github) << c.url;
    EXPECT_EQ(azure_devops_remote_repo(c.url), c.azure) << c.url;
  }
}

class ProjectRepos : public GitFixture {
 protected:
  // A project folder with a ".git" folder whose configuration names `url` as its origin (none:
  // a repository without a remote).
  ProjectCheckout checkout(const std::string& name, std::optional<std::string> url) {
    const fs::path dir = temp_ / name;
    fs::create_directories(dir / ".git");
    // No git runs here: a folder with this one file is enough for the scan. The stream is closed
    // when the function returns, so the text is on disk before a scan reads it.
    std::ofstream config(dir / ".git" / "config");
    config << "[core]\n\tbare = false\n";
    if (url) config << "[remote \"origin\"]\n\turl = " << *url << "\n";
    return {Uuid::v4(), dir};
  }
  // Tests that pass no scan get the real one, which reads the folders written by checkout.
  ServerMessage answer(std::vector<ProjectCheckout> projects, Uuid node, ProjectRepoScan scan = scan_project_repos) {
    return serve([&] { return serve_project_repos(projects, node, &pool_, scan); });
  }
};

TEST_F(ProjectRepos, ForgeCheckoutsInOrderTheRestLeftOut) {
  const auto https = checkout("https", "https://github.com/acme/web.git");
  const auto ssh = checkout("ssh", "git@github.com:acme/api.git");
  const auto azure = checkout("azure", "https://dev.azure.com/acme/core/_git/tools");
  const auto no_remote = checkout("bare", std::nullopt);
  const auto other_forge = checkout("gitlab", "https://gitlab.com/acme/x.git");
  fs::create_directories(temp_ / "plain");
  const ProjectCheckout not_a_repo{Uuid::v4(), temp_ / "plain"};
  // This folder is not created, so the scan has to pass over a missing path without failing the
  // whole answer.
  const ProjectCheckout gone{Uuid::v4(), temp_ / "removed" / "folder"};
  const auto sub = checkout("nested", "git@github.com:acme/nested.git");
  fs::create_directories(sub.folder / "src" / "deep");
  // The project lies two levels below the folder that holds ".git", so its repository is found
  // only by looking upwards. The nested checkout itself is not passed on, which means
  // "acme/nested" can come from this project alone.
  const ProjectCheckout inside{Uuid::v4(), sub.folder / "src" / "deep"};

  const Uuid node = Uuid::v4();
  // Projects to be left out stand before, between and after the ones that are kept, so a result
  // that lost its order or its project id would show.
  auto reply = answer({gone, https, no_remote, ssh, other_forge, not_a_repo, azure, inside}, node);
  const auto* repos = reply.get<sm::ProjectRepos>();
  ASSERT_NE(repos, nullptr) << to_json(reply);
  EXPECT_EQ(repos->node_id, node);
  const std::vector<ProjectRepo> expected = {
      {https.project_id, RepoHost::Github, "acme/web"},
      {ssh.project_id, RepoHost::Github, "acme/api"},
      {azure.project_id, RepoHost::AzureDevops, "acme/core/tools"},
      {inside.project_id, RepoHost::Github, "acme/nested"},
  };
  // The sizes must agree before the loop, which indexes both lists with the same i.
  ASSERT_EQ(repos->projects.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(repos->projects[i].project_id, expected[i].project_id) << i;
    EXPECT_EQ(repos->projects[i].host, expected[i].host) << i;
    EXPECT_EQ(repos->projects[i].repo, expected[i].repo) << i;
  }
}

TEST_F(ProjectRepos, NoProjectsAnswersAnEmptyListForTheNilNode) {
  // An empty list is still a ProjectRepos reply and no error, and the nil id comes back as it was
  // given.
  auto reply = answer({}, Uuid{});
  const auto* repos = reply.get<sm::ProjectRepos>();
  ASSERT_NE(repos, nullptr);
  EXPECT_TRUE(repos->node_id.is_nil());
  EXPECT_TRUE(repos->projects.empty());
}

TEST_F(ProjectRepos, AScanThatFailsIsOneErrorNamingNoAccount) {
  // The folder is a valid checkout, so the error can only come from the replaced scan.
  auto reply = answer({checkout("a", "git@github.com:o/n.git")}, Uuid::v4(),
                      [](const std::vector<ProjectCheckout>&) -> std::vector<ProjectRepo> {
                        throw std::runtime_error("disk unreadable");
                      });
  const auto* error = reply.get<sm::GithubError>();
  ASSERT_NE(error, nullptr) << to_json(reply);
  // The exception's text is appended to a fixed prefix, and the one failure replaces the whole
  // list.
  EXPECT_EQ(error->message, "failed to read project remotes: disk unreadable");
  EXPECT_FALSE(error->account_id);
  EXPECT_FALSE(error->request_id);
}

TEST(GetProjectReposRequest, ANodeIdThatIsNoUuidIsRefused) {
  // The JSON itself is well formed; only the value "node-2" makes the reading fail.
  auto read = read_client_message(R"({"type":"get_project_repos","node_id":"node-2"})");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message().starts_with("UUID parsing failed: ")) << read.error().message();
}

}  // namespace
}  // namespace wendro::daemon::git::testing
