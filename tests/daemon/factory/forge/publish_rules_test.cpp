// A forge project's own rules published to its repository against the loopback forge, whose
// git side is a real bare repository: the rules folded over the default branch's file on the
// rules branch, pushed with the account's credential and proposed as one pull request, which a
// second publication updates; the refusals before anything is marked.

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
#include "daemon/factory/handlers/rules_requests.hpp"
#include "daemon/factory/stages/forge/publish_files.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "tests/fixtures/fake_forge/github_contents.hpp"
#include "tests/fixtures/fake_forge/github_routes.hpp"
#include "util/base64.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;
using fake_forge::GithubContents;
using fake_forge::GithubModel;

constexpr std::string_view kToken = "t0k3n";
constexpr std::string_view kRunAs = "wendro-factory-test";
const std::string kRepo = "acme/widget";

template <class T>
T await(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class ForgeRules : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the rules clone works as the factory account " << kRunAs << ": run as root";
    if (!platform::lookup_account(std::string(kRunAs))) GTEST_SKIP() << "no OS account " << kRunAs << " on this node";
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
    forge_fakes::serve_git_repositories(fake_, root, "basic " + base64::encode("x-access-token:" + std::string(kToken)));
    contents_->put(kRepo, ".wendro/factory/factory.toml", "check = \"make\"\n");

    auto access = std::make_shared<RunForgeAccess>();
    access->endpoints.github_api = fake_.base();
    access->endpoints.github_web = fake_.base();
    access->credentials = [base = fake_.base()](Uuid) -> boost::asio::awaitable<Result<FactoryForgeCredential>> {
      co_return FactoryForgeCredential{FactoryForgeCredential::Forge::Github, base, std::string(kToken), {}, {}};
    };
    engine_->bind_run_forge(access);
    engine_->bind_forge_accounts([this] {
      return std::vector<FactoryEngine::ForgeAccount>{{FactoryEngine::ForgeAccount::Kind::Github, account_, "gh", false, *node_, {"acme"}}};
    });
  }
  void sync_branches() {
    const std::string refs = output("git --git-dir=" + contents_->bare(kRepo).string() + " for-each-ref refs/heads --format='%(refname:short) %(objectname)'");
    model_->with([&](GithubModel& m) {
      auto& branches = m.repos_[kRepo].branches;
      for (std::string_view rest = refs; !rest.empty();) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        if (const auto space = line.find(' '); space != std::string_view::npos)
          branches[std::string(line.substr(0, space))] = std::string(line.substr(space + 1));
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
  std::string publish(const Uuid& id) {
    auto r = await(publish_rules_request(engine_, id));
    return r ? "ok: " + *r : "refused: " + r.error().to_string();
  }
  std::string on_branch(const std::string& branch, const std::string& path) {
    return output("git --git-dir=" + contents_->bare(kRepo).string() + " show " + branch + ":" + path);
  }
  std::size_t pull_posts() const { return fake_.count("POST", "/repos/acme/widget/pulls"); }

  forge_fakes::FakeForge fake_;
  std::unique_ptr<GithubContents> contents_;
  std::unique_ptr<GithubModel> model_;
  Uuid account_ = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
};

TEST_F(ForgeRules, TheRulesArePushedOnTheirBranchAndProposedOnceThenUpdated) {
  const auto p = project("setup = \"true\"\n", "[[rule]]\npaths = [\"db/**\"]\ntier = \"t2\"\n");
  const std::string branch = "factory/rules-" + p.id.to_string().substr(0, 8);
  const std::string first = publish(p.id);
  ASSERT_TRUE(first.starts_with("ok: Opened #")) << first;
  EXPECT_NE(first.find(" with the rules: "), std::string::npos) << first;
  EXPECT_EQ(pull_posts(), 1u);

  // The branch holds the project's rules folded over the default branch's, and its risk rules.
  const std::string folded = on_branch(branch, ".wendro/factory/factory.toml");
  EXPECT_NE(folded.find("check = \"make\""), std::string::npos) << folded;
  EXPECT_NE(folded.find("setup = \"true\""), std::string::npos) << folded;
  EXPECT_NE(on_branch(branch, ".wendro/factory/risk.toml").find("db/**"), std::string::npos);
  const std::string git = "git --git-dir=" + contents_->bare(kRepo).string();
  EXPECT_EQ(output(git + " log -1 --format='%s|%an' " + branch), "chore: add the Wendro factory rules|Wendro Factory");
  EXPECT_EQ(on_branch("main", ".wendro/factory/factory.toml"), "check = \"make\"") << "the default branch waits for the owner's merge";

  // One pull request from the branch into main, its description ending with the project's key.
  auto pull = model_->with([&](GithubModel& m) {
    std::vector<fake_forge::GhIssue> out;
    for (const auto& [n, i] : m.issues_[kRepo])
      if (i.is_pull) out.push_back(i);
    return out;
  });
  ASSERT_EQ(pull.size(), 1u);
  EXPECT_EQ(pull[0].head, branch);
  EXPECT_EQ(pull[0].base, "main");
  EXPECT_EQ(pull[0].title, "chore: add the Wendro factory rules");
  EXPECT_TRUE(pull[0].body.starts_with("Adds the factory rules kept in Wendro for this repository (`.wendro/factory/`)")) << pull[0].body;
  EXPECT_TRUE(pull[0].body.ends_with("\n---\nOpened by the Wendro factory.\n<!-- wendro-factory:rules=" + p.id.to_string() + " -->"))
      << pull[0].body;
  EXPECT_FALSE(engine_->inflight(p.id));
  const auto home = platform::lookup_account(std::string(kRunAs));
  ASSERT_TRUE(home);
  EXPECT_FALSE(fs::exists(fs::path(home->home) / ".wendro-factory" / ("rules-" + p.id.to_string()))) << "the clone is removed";

  // The rules changed in Wendro: the same branch is pushed again and its open pull request kept.
  FactoryProject changed = p;
  changed.risk_toml = "[[rule]]\npaths = [\"ops/**\"]\ntier = \"t3\"\n";
  ASSERT_TRUE(store_project(*engine_, changed));
  const std::string second = publish(p.id);
  EXPECT_EQ(second, first);
  EXPECT_EQ(pull_posts(), 1u);
  EXPECT_NE(on_branch(branch, ".wendro/factory/risk.toml").find("ops/**"), std::string::npos);

  // The token reached git only in its header and GitHub only as its bearer.
  EXPECT_TRUE(fake_forge::requests_holding(fake_.received(), kToken).empty());
}

TEST_F(ForgeRules, RefusalsComeBeforeAnythingIsMarkedOrPushed) {
  const auto none = project(std::nullopt, std::nullopt);
  EXPECT_EQ(publish(none.id), "refused: the project has no rules of its own to publish");
  FactoryProject forked = project("setup = \"true\"\n", std::nullopt);
  forked.delivery.v = FactoryDelivery::ForkPullRequest{};
  ASSERT_TRUE(store_project(*engine_, forked));
  EXPECT_EQ(publish(forked.id), "refused: the factory only forks this repository; keep its rules in Wendro");
  const auto busy = project("setup = \"true\"\n", std::nullopt);
  ASSERT_TRUE(engine_->try_mark_inflight(busy.id));
  EXPECT_EQ(publish(busy.id), "refused: the project is busy with a dry run or another publish; try again in a moment");
  engine_->clear_inflight(busy.id);
  EXPECT_EQ(pull_posts(), 0u);
  EXPECT_FALSE(engine_->inflight(none.id));
}

}  // namespace
}  // namespace wendro::factory
