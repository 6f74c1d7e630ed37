// The factory's mirror of a forge repository on each of the three forges, against git's own
// HTTP server behind a stand-in that demands the forge's header: the first call clones, later
// ones only fetch and follow deleted branches, and the credential never lands in the mirror.

#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/mirror/forge_mirror.hpp"
#include "daemon/forge/factory/access.hpp"
#include "tests/fixtures/forge_fakes/az_fixture.hpp"
#include "tests/fixtures/forge_fakes/git_http.hpp"
#include "util/base64.hpp"

namespace wendro::forge {
namespace {

namespace fs = std::filesystem;
using forge_fakes::AzFixture;
using forge_fakes::FakeForge;
using Kind = factory::FactoryForgeCredential::Forge;

template <class T>
T await(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  // Nothing else drives this context, so run() has to finish before get(): waiting on the future
  // first would block forever. An exception from the coroutine comes out of get().
  io.run();
  return done.get();
}

// Gives the raw status of std::system, which is zero when the command succeeded; callers compare
// it with zero and nothing else.
int sh(const std::string& command) { return std::system(command.c_str()); }

// A file that cannot be opened reads as an empty string, so a mirror without packed-refs needs no
// special case.
std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FactoryForgeMirror : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/factory_forge_mirror_XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A bare repository with branches main and old at `served` below the forge's folder.
  void make_repository(const fs::path& served) {
    const fs::path work = root_ / "work";
    fs::create_directories(served.parent_path());
    // The work folder is shared by the cases and removed first. Branch name and identity are given
    // on the command line, so the machine's git settings do not matter, and old is created before
    // the bare clone so that the clone carries both branches.
    ASSERT_EQ(sh("rm -rf " + forge_fakes::shell_word(work.string()) + " && git init -q -b main " + forge_fakes::shell_word(work.string()) +
                 " && cd " + forge_fakes::shell_word(work.string()) +
                 " && echo one > a.txt && git add a.txt && git -c user.name=o -c user.email=o@o commit -qm one && git branch old"
                 " && git clone -q --bare . " + forge_fakes::shell_word(served.string())),
              0);
  }

  fs::path root_;
};

TEST_F(FactoryForgeMirror, EachForgeIsClonedOnceFetchedAfterAndKeepsNoCredential) {
  const std::string token = "t0k3n-mirror";
  AzFixture az(AzFixture::prints(R"({"accessToken":"az-t0k3n","expires_on":4102444800})"));
  struct Case {
    std::string_view name;
    std::string repo;     // as the project names it
    std::string served;   // the bare repository below the forge folder
    // Compared exactly with what git sent, so the lower-case "basic" and the capital "Bearer" both
    // matter.
    std::string header;   // what the forge demands
    bool azure = false;
  } cases[] = {
      {"github", "acme/widget", "acme/widget.git", "basic " + base64::encode("x-access-token:" + token)},
      {"gitlab", "grp/sub/widget", "grp/sub/widget.git", "basic " + base64::encode("oauth2:" + token)},
      {"azure devops", "org/proj/widget", "org/proj/widget.git", "Bearer az-t0k3n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path forge_dir = root_ / std::string(c.name) / "forge";
    make_repository(forge_dir / c.served);
    FakeForge fake;
    forge_fakes::serve_git_repositories(fake, forge_dir, c.header,
                                        c.azure ? forge_fakes::GitPathInfo(forge_fakes::azure_devops_git_path)
                                                : forge_fakes::GitPathInfo(forge_fakes::dot_git_path));
    ForgeEndpoints endpoints;
    endpoints.github_web = fake.base();
    // Starts as the GitHub handle; the branches below replace both handle and kind for the other
    // two forges.
    FactoryForge handle = FactoryGithub{{}, token, std::nullopt, github_http_client(endpoints, token), fake.base()};
    Kind kind = Kind::Github;
    if (c.name == "gitlab") {
      GitlabAccountConfig lab;
      lab.base_url = fake.base();
      GitlabToken t;
      t.token = token;
      handle = FactoryGitlab{lab, t, gitlab_http_client(endpoints, fake.base(), token).value()};
      kind = Kind::Gitlab;
    } else if (c.azure) {
      AzureDevopsAccountConfig ado;
      ado.base_url = fake.base();
      handle = FactoryAzureDevops{ado, azure_devops_http_client(endpoints, ado.base_url, AzureDevopsAzSignIn{}, AzCli{az.program()})};
      kind = Kind::AzureDevops;
    }
    auto access = factory_git_access(handle);
    ASSERT_TRUE(access) << access.error().to_string();
    EXPECT_EQ(access->forge, kind);
    auto git = forge_git_credential(*access);
    ASSERT_TRUE(git) << git.error().to_string();
    // rfind with position 0 can match at the start only, which makes it a prefix test.
    EXPECT_EQ(git->auth_header.rfind(c.azure ? "Bearer " : "basic ", 0), 0u);
    auto url = repository_clone_url(*access, c.repo);
    ASSERT_TRUE(url) << url.error().to_string();
    EXPECT_EQ(url->find(token), std::string::npos);
    // The access is moved away here, so the checks on its kind, header and clone URL come before.
    const factory::FactoryForgeCredential credential{std::move(*access), nullptr};

    const fs::path factory_dir = root_ / std::string(c.name) / "factory";
    auto first = await(factory::ensure_mirror(factory_dir, credential, c.repo));
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->string().rfind((factory_dir / "repos" / std::string(factory_forge_name(handle))).string(), 0), 0u) << first->string();
    // Git may keep a branch as a loose file or as a line in packed-refs; either counts.
    EXPECT_TRUE(fs::exists(*first / "refs/heads/old") || file_text(*first / "packed-refs").find("refs/heads/old") != std::string::npos);
    std::ofstream(*first / "marker") << "kept";

    // The forge drops a branch: the next call fetches into the same mirror and prunes it.
    ASSERT_EQ(sh("git -C " + forge_fakes::shell_word((forge_dir / c.served).string()) + " branch -q -D old"), 0);
    auto second = await(factory::ensure_mirror(factory_dir, credential, c.repo));
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_TRUE(fs::exists(*second / "marker")) << "the second call cloned again";
    // Asks git rather than the files, because the branch could sit in either place; a non-zero
    // status means the name no longer resolves.
    EXPECT_NE(sh("git -C " + forge_fakes::shell_word(second->string()) + " rev-parse -q --verify refs/heads/old >/dev/null"), 0);

    const std::string config = file_text(*second / "config");
    // The Basic header holds the token in base64, so searching for the plain token would miss it;
    // the whole header is searched for as well.
    for (const std::string& secret : {token, std::string("az-t0k3n"), git->auth_header})
      EXPECT_EQ(config.find(secret), std::string::npos) << config;
    EXPECT_EQ(config.find("extraHeader"), std::string::npos) << config;
    // Every request git sent carried the forge's header (the stand-in answers 401 otherwise).
    std::size_t git_requests = 0;
    for (const auto& r : fake.received()) {
      ++git_requests;
      EXPECT_EQ(r.header("authorization"), c.header) << r.target;
      EXPECT_EQ(r.target.find(token), std::string::npos) << r.target;
    }
    // Without a lower bound, an empty record would let the loop above pass with nothing checked.
    EXPECT_GE(git_requests, 4u);
  }
}

}  // namespace
}  // namespace wendro::forge
