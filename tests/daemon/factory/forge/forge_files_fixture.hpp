/*
 * Serves both halves of a loopback GitHub from one FakeForge: git over HTTP from a bare repository
 * under the test directory, and the REST calls from a GithubModel. Both expect the same token,
 * which the engine gets through the bound RunForgeAccess. Each half keeps its own branches, so
 * sync_branches copies the heads from git into the model, and a request handler calls it ahead of
 * each pull request creation. A test stores a project with project(), lets the engine work, then
 * reads git through on_branch() and git() and the model through pulls().
 */
#pragma once
// A forge project over the loopback forge, whose git side is a real bare repository "acme/widget"
// with ".wendro/factory/factory.toml" on main: the engine reaches it with one account's token,
// GitHub's model learns the branches git was pushed before it opens a pull request, and the
// project's clones work as the test's factory account (root only).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/forge/run_access.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "tests/fixtures/fake_forge/github_contents.hpp"
#include "tests/fixtures/fake_forge/github_routes.hpp"
#include "util/base64.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::factory::testing {

namespace fs = std::filesystem;
using fake_forge::GithubContents;
using fake_forge::GithubModel;

constexpr std::string_view kToken = "t0k3n";
constexpr std::string_view kRunAs = "wendro-factory-test";
inline const std::string kRepo = "acme/widget";

template <class T>
inline T await(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

// Only stdout is captured: stderr and the exit status are dropped, so a command that fails and one
// that prints nothing can both give an empty string. Trailing newlines and spaces are cut.
inline std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class ForgeFilesFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // A skip returns from SetUp, so contents_ and model_ stay null from here on; gtest then leaves
    // out the test body but still calls TearDown.
    if (::geteuid() != 0) GTEST_SKIP() << "the clones work as the factory account " << kRunAs << ": run as root";
    if (!platform::lookup_account(std::string(kRunAs))) GTEST_SKIP() << "no OS account " << kRunAs << " on this node";
    // The clones run as another user than root, who needs search permission on this directory to
    // reach anything below it.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    const fs::path root = dir_.path() / "forge";
    contents_ = std::make_unique<GithubContents>(fake_, root, std::string(kToken), [](const std::string&) { return true; });
    // GitHub knows the branches git pushed: the model is told before it answers.
    fake_.handle([this](const fake_forge::Received& r) -> std::optional<fake_forge::Reply> {
      if (r.method == "POST" && r.path == "/repos/acme/widget/pulls") sync_branches();
      return std::nullopt;
    });
    model_ = std::make_unique<GithubModel>(fake_, std::string(kToken));
    model_->seed_widget();
    // Git sends the token as the password of the user x-access-token, so the expected header value
    // is that pair in base64.
    forge_fakes::serve_git_repositories(fake_, root, "basic " + base64::encode("x-access-token:" + std::string(kToken)));
    contents_->put(kRepo, ".wendro/factory/factory.toml", "check = \"make\"\n");

    auto access = std::make_shared<RunForgeAccess>();
    access->endpoints.github_api = fake_.base();
    access->endpoints.github_web = fake_.base();
    // A lambda coroutine reads its captures from the closure, not from its own frame, so the
    // closure has to outlive the call; it lives in access, which the engine is given.
    access->credentials = [base = fake_.base()](Uuid) -> boost::asio::awaitable<Result<FactoryForgeCredential>> {
      co_return FactoryForgeCredential{FactoryForgeCredential::Forge::Github, base, std::string(kToken), {}, {}};
    };
    engine_->bind_run_forge(access);
    engine_->bind_forge_accounts([this] {
      return std::vector<FactoryEngine::ForgeAccount>{{FactoryEngine::ForgeAccount::Kind::Github, account_, "gh", false, *node_, {"acme"}}};
    });
  }
  // Adds or overwrites branches and erases none, so a branch deleted in git stays in the model. A
  // line "main 3f2a" sets branches["main"] to "3f2a".
  void sync_branches() {
    const std::string refs = output("git --git-dir=" + contents_->bare(kRepo).string() + " for-each-ref refs/heads --format='%(refname:short) %(objectname)'");
    model_->with([&](GithubModel& m) {
      auto& branches = m.repos_[kRepo].branches;
      for (std::string_view rest = refs; !rest.empty();) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        if (const auto space = line.find(' '); space != std::string_view::npos)
          branches[std::string(line.substr(0, space))] = std::string(line.substr(space + 1));
        // output() cut the last newline, so the last line finds none and empties rest, which ends
        // the loop.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      }
      return 0;
    });
  }

  FactoryProject project(std::optional<std::string> rules, std::optional<std::string> risk) {
    FactoryProject p = folder_project("widget", 1, std::move(rules));
    p.source.v = FactoryProjectSource::Forge{account_, kRepo};
    p.risk_toml = std::move(risk);
    p.runner.run_as_user = std::string(kRunAs);
    EXPECT_TRUE(store_project(*engine_, p));
    return p;
  }
  // Empty when the branch or the path does not exist, as git reports that on stderr.
  std::string on_branch(const std::string& branch, const std::string& path) {
    return output("git --git-dir=" + contents_->bare(kRepo).string() + " show " + branch + ":" + path);
  }
  std::size_t pull_posts() const { return fake_.count("POST", "/repos/acme/widget/pulls"); }
  std::vector<fake_forge::GhIssue> pulls() {
    return model_->with([&](GithubModel& m) {
      std::vector<fake_forge::GhIssue> out;
      for (const auto& [n, i] : m.issues_[kRepo])
        if (i.is_pull) out.push_back(i);
      return out;
    });
  }
  std::string git(const std::string& args) { return output("git --git-dir=" + contents_->bare(kRepo).string() + " " + args); }

  forge_fakes::FakeForge fake_;
  std::unique_ptr<GithubContents> contents_;
  std::unique_ptr<GithubModel> model_;
  Uuid account_ = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
};

}  // namespace wendro::factory::testing
