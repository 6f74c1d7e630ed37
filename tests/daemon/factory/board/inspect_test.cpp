// The project wizard's inspection: the commands a repository's top level suggests, and a real
// folder read with git as the node's default session user, after an optional init.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/handlers/requests.hpp"
#include "daemon/factory/rules/toolchains.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::factory {
namespace {

using testing::EngineFixture;
namespace cm = client_message;
namespace sm = server_message;

// Each case gives the names at the top of a repository and the contents of some files, and expects
// the stacks found, then the set-up, check and test commands.
TEST(Toolchains, TheFirstToolchainWithACheckGivesTheCommands) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> files;
    ToolchainProfile profile;
  };
  // All three commands come from one toolchain, while every one found is listed. In the first case
  // pnpm has a check, so Rust adds no cargo test although pnpm has no test script. In the second,
  // package.json is {} and gives no check, so even the set-up command is Rust's. Where no
  // toolchain has a check, the set-up command is still given, as for requirements.txt and the
  // broken package.json. With both type check scripts, typecheck runs first whatever their order
  // in the file.
  const Case cases[] = {
      {"pnpm with lint and build before rust",
       {"package.json", "pnpm-lock.yaml", "Cargo.toml"},
       {{"package.json", R"({"scripts":{"lint":"x","build":"y"}})"}},
       {{"node-pnpm", "rust"}, "pnpm install --frozen-lockfile", "pnpm run lint && pnpm run build", std::nullopt}},
      {"npm without scripts, then rust",
       {"package.json", "Cargo.toml"},
       {{"package.json", "{}"}},
       {{"node-npm", "rust"}, "cargo fetch", "cargo check --all-targets", "cargo test"}},
      {"requirements and tests only", {"requirements.txt", "tests"}, {}, {{"python"}, "pip install -r requirements.txt", std::nullopt, std::nullopt}},
      {"a makefile", {"Makefile"}, {{"Makefile", ".PHONY: check\nX := 1\ncheck:\n\ttrue\ntest: check\ninstall:\n"}},
       {{"make"}, "make install", "make check", "make test"}},
      {"both type checks", {"package.json", "package-lock.json"}, {{"package.json", R"({"scripts":{"type-check":"","typecheck":"","test":""}})"}},
       {{"node-npm"}, "npm ci", "npm run typecheck && npm run type-check", "npm run test"}},
      {"unreadable package.json", {"package.json", "yarn.lock"}, {{"package.json", "{"}}, {{"node-yarn"}, "yarn install --frozen-lockfile", std::nullopt, std::nullopt}},
      {"uv with ruff", {"pyproject.toml", "uv.lock"}, {{"pyproject.toml", "[tool.ruff]\n[tool.pytest]\n"}},
       {{"python"}, "uv sync", "uv run ruff check .", "uv run pytest"}},
  };
  for (const auto& test : cases) EXPECT_EQ(detect_toolchains(test.names, test.files), test.profile) << test.name;
}

// Inspects real folders on disk by sending the request through the factory's handler, so the
// checks on the source, the git calls and the reply are all covered. As root, a separate account
// plays the node's default session user; otherwise user_ stays empty.
class Inspect : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // mkdtemp writes the final name into this buffer, so it has to be an array and not a string
    // literal.
    char tmpl[] = "/tmp/wendro-inspect-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // mkdtemp makes the folder with mode 0700. It is opened to 0755 next, or the session user
    // could not enter a folder that root made.
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);
    if (::geteuid() == 0) {
      user_ = "wendro-steptest";
      // The account is created only when id does not know it, so one left by an earlier run is
      // used again. Where it cannot be created the test is skipped, not failed.
      if (std::system(("id -u " + *user_ + " >/dev/null 2>&1").c_str()) != 0 &&
          std::system(("useradd -M -N -s /bin/sh -d /nonexistent " + *user_).c_str()) != 0)
        GTEST_SKIP() << "useradd could not create " << *user_;
      ASSERT_EQ(std::system(("chown " + *user_ + " " + root_.string()).c_str()), 0);  // the account makes the folder
    }
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Sends one request on a private io_context and waits for the reply. A reply of another type
  // fails the test, shows its tag and gives back an empty inspection, so the caller can go on
  // without a null pointer.
  sm::FactoryInspection inspect(FactoryProjectSource source, std::optional<FactoryPrepare> prepare = {}) {
    auto services = std::make_shared<FactoryRequestServices>();
    services->engine = engine_;
    services->default_session_user = [this] { return user_; };
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(
        io, handle_factory_request(services, ClientMessage::make(cm::InspectFactoryProject{std::move(source), prepare, "i"})),
        boost::asio::use_future);
    io.run();
    auto reply = done.get();
    const auto* got = reply.get<sm::FactoryInspection>();
    EXPECT_TRUE(got) << reply.tag();
    return got ? *got : sm::FactoryInspection{};
  }
  // Lets the folder cases pass a Folder directly; it is wrapped in the source variant and goes the
  // same way as a forge source.
  sm::FactoryInspection inspect(FactoryProjectSource::Folder source, std::optional<FactoryPrepare> prepare = {}) {
    return inspect(FactoryProjectSource{std::move(source)}, std::move(prepare));
  }
  // The engine's own claim id marks the folder as this node's. Any other id is refused as remote,
  // which a case below relies on.
  FactoryProjectSource::Folder folder(std::string path, std::optional<std::string> subdir = {}) {
    return {engine_->claim_id(), std::move(path), std::move(subdir)};
  }
  std::filesystem::path root_;
  std::optional<std::string> user_;
};

TEST_F(Inspect, AFolderIsReadWithGitAndItsCommandsSuggested) {
  // The folder does not exist yet. The init request has to create it, and root_ belongs to the
  // session user so that this account can.
  const auto repo = root_ / "app";
  auto made = inspect(folder(repo.string()), FactoryPrepare{FactoryPrepare::Init{}});
  ASSERT_TRUE(made.ok) << made.message.value_or("");
  // Only the presence of a branch is checked, because the name git gives a first branch depends on
  // the machine's configuration.
  EXPECT_EQ(made.detected->default_branch.has_value(), true);
  EXPECT_FALSE(made.detected->dirty);
  EXPECT_FALSE(made.detected->has_repo_rules);
  EXPECT_TRUE(made.detected->stacks.empty());
  // A second init on the same path is refused, so preparing a folder never touches one that is
  // already there.
  EXPECT_EQ(inspect(folder(repo.string()), FactoryPrepare{FactoryPrepare::Init{}}).message, repo.string() + " already exists");

  // Commit a package.json and rules as the folder's account, then leave a change behind.
  const std::string as = user_ ? "su " + *user_ + " -s /bin/sh -c " : "sh -c ";
  std::ofstream(repo / "package.json") << R"({"scripts":{"check":"tsc","test":"vitest"}})";
  std::filesystem::create_directories(repo / ".wendro/factory");
  std::ofstream(repo / ".wendro/factory/factory.toml") << "check = \"true\"\n";
  // As root, the files above were written by root. They are handed to the session user so that the
  // whole checkout has one owner before git runs as that account.
  if (user_) {
    ASSERT_EQ(std::system(("chown -R " + *user_ + " " + repo.string()).c_str()), 0);
  }
  // The identity is passed on the command line because the account may have none configured, and
  // git would then refuse to commit. notes.txt is written after the commit, so it stays untracked
  // and is the change that makes the folder dirty.
  ASSERT_EQ(std::system((as + "'cd " + repo.string() +
                         " && git add -A && git -c user.name=t -c user.email=t@t commit -qm c && echo x > notes.txt'").c_str()),
            0);
  auto read = inspect(folder(repo.string()));
  ASSERT_TRUE(read.ok) << read.message.value_or("");
  // No lock file is present, so package.json alone counts as npm. Its check and test scripts
  // become the suggested commands.
  EXPECT_EQ(read.detected->stacks, std::vector<std::string>{"node-npm"});
  EXPECT_EQ(read.detected->check, "npm run check");
  EXPECT_EQ(read.detected->test, "npm run test");
  EXPECT_TRUE(read.detected->dirty);
  EXPECT_TRUE(read.detected->has_repo_rules);
  EXPECT_FALSE(read.detected->remote_url);

  // Each case must be refused with exactly these words and without any detected facts, even though
  // the repository it mostly points at is readable.
  struct Case {
    FactoryProjectSource::Folder source;
    std::optional<FactoryPrepare> prepare;
    std::string refusal;
  };
  const Case cases[] = {
      // The router sends another node's folder there; a standalone daemon says so.
      {{Uuid::v4(), repo.string(), std::nullopt}, std::nullopt, "the project's runner node is remote but this daemon is standalone"},
      {folder("relative"), std::nullopt, "a folder project needs an absolute path"},
      {folder(repo.string(), "../up"), std::nullopt, "the subfolder must be a relative path inside the folder"},
      {folder(repo.string(), "a//b"), std::nullopt, "the subfolder must be a relative path inside the folder"},
      {folder(repo.string()), FactoryPrepare{FactoryPrepare::CreateRepo{}},
       "a folder project has no repository to create; pick a factory account instead"},
  };
  for (const auto& test : cases) {
    auto refused = inspect(test.source, test.prepare);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.detected);
    EXPECT_EQ(refused.message, test.refusal);
  }
  // A plain folder passes the path checks and fails only when git looks at it. The message goes on
  // after these words, so only its start is compared.
  std::filesystem::create_directories(root_ / "plain");
  EXPECT_TRUE(inspect(folder((root_ / "plain").string())).message->starts_with((root_ / "plain").string() + " is not a git checkout "));
}

TEST_F(Inspect, AForgeRepositoryIsCheckedAgainstItsAccountBeforeItIsRead) {
  using Kind = FactoryEngine::ForgeAccount::Kind;
  // Four accounts cover the ways a source can be judged: a GitHub and a GitLab one on this node,
  // one kept by another node and one for browsing only.
  const Uuid github = Uuid::v4(), gitlab = Uuid::v4(), elsewhere = Uuid::v4(), browse = Uuid::v4();
  // The callback captures the ids by reference, so it may be called only while this test body is
  // running.
  engine_->bind_forge_accounts([&] {
    return std::vector<FactoryEngine::ForgeAccount>{{Kind::Github, github, "gh", false, *node_, {"acme"}},
                                                    {Kind::Gitlab, gitlab, "gl", false, *node_, {"group"}},
                                                    {Kind::Github, elsewhere, "far", false, Uuid::v4(), {"acme"}},
                                                    {Kind::Github, browse, "look", true, *node_, {"acme"}}};
  });
  // Past its checks a forge repository is read through its mirror, which needs the account's
  // credential: this engine has none.
  const std::string unread = "this node keeps no forge credentials for the factory";
  // Every case ends in a refusal, and the message tells how far it got. The two that expect the
  // unread text passed all the checks on account and request and stopped only at reading the
  // repository.
  const struct {
    Uuid account;
    std::string repo;
    std::optional<FactoryPrepare> prepare;
    std::string message;
  } cases[] = {
      {github, "acme/app", std::nullopt, unread},
      {github, "other/app", std::nullopt, unread},  // outside the scope, inspected as a fork target
      {github, "acme/app", FactoryPrepare{FactoryPrepare::Init{}}, "the factory clones a forge repository itself; nothing to prepare"},
      {github, "acme/app", FactoryPrepare{FactoryPrepare::Clone{"https://x"}},
       "the factory clones a forge repository itself; nothing to prepare"},
      {gitlab, "group/app", FactoryPrepare{FactoryPrepare::CreateRepo{}}, "creating repositories works with GitHub factory accounts only"},
      // The router sends a request for another node's account there; a standalone daemon says so.
      {elsewhere, "acme/app", std::nullopt, "the project's runner node is remote but this daemon is standalone"},
      {browse, "acme/app", std::nullopt, "account 'look' is for browsing only; the factory uses only accounts marked factory or both"},
  };
  for (const auto& c : cases) {
    // The message is compared whole, since ok is false in every case and would not tell one
    // refusal from another.
    auto got = inspect(FactoryProjectSource{FactoryProjectSource::Forge{c.account, c.repo}}, c.prepare);
    EXPECT_FALSE(got.ok) << c.repo;
    EXPECT_EQ(got.message, c.message) << c.repo;
  }
  // Creating a repository outside the account's scope is refused with the scope's words.
  auto outside = inspect(FactoryProjectSource{FactoryProjectSource::Forge{gitlab, "stranger/app"}}, FactoryPrepare{FactoryPrepare::CreateRepo{}});
  EXPECT_FALSE(outside.ok);
  // Two reasons apply here: the account is a GitLab one and stranger is outside its scope, which
  // is group. The scope must be judged first. The table's group/app case, inside the scope, is the
  // one that gets the GitHub-only message.
  EXPECT_NE(outside.message, "creating repositories works with GitHub factory accounts only");
}

}  // namespace
}  // namespace wendro::factory
