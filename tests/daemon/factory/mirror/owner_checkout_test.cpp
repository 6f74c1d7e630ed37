// A forge project's mirror and an owner's checkout against real git: the mirror cloned over
// HTTP from a stand-in forge that serves git only with the account's token, the checkout made
// from the mirror by a factory account, handed to the forge and registered once; the names,
// accounts and states that refuse it.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/mirror/forge_mirror.hpp"
#include "daemon/factory/handlers/inspect_requests.hpp"
#include "daemon/factory/projects/dry_run.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "tests/fixtures/forge_fakes/git_http.hpp"
#include "util/base64.hpp"
#include "util/log/log.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;
namespace sm = server_message;
using Forge = FactoryForgeCredential::Forge;

// This account name has the wendro-factory-<name> form that checkout requests insist on. The home
// lies under /var/tmp, and the checkout and dry-run paths the tests look at are built from it.
constexpr std::string_view kUser = "wendro-factory-checkout";
constexpr std::string_view kUserHome = "/var/tmp/wendro-factory-checkout";
// The fake forge is set up with this value once, while the client side presents token_, which
// merely starts out equal to it. A test can therefore change one side and leave the other as it
// was.
constexpr std::string_view kToken = "tok-123";

// Drives one coroutine to its end on a private io_context in the calling thread. The task has to
// be spawned before run(), because run() returns at once when there is no work. get() hands back
// the result, or rethrows an exception the coroutine let out.
template <class T>
T await(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

int sh(const std::string& command) { return std::system(command.c_str()); }

// Returns what the command printed on stdout, with trailing newlines and spaces cut off, so
// expected values are written without a final newline. A command that prints nothing gives an
// empty string.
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

// Unlike output(), this keeps the file's bytes as they are, so the seeded a.txt compares equal to
// "one\n" with its newline. A file that cannot be opened reads as empty.
std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// These checks call the naming and credential functions directly, so they need neither root nor a
// running forge.
TEST(ForgeMirror, RepositoryPathsAddressesAndCredentials) {
  struct PathCase {
    std::string_view repo;
    std::string_view path;  // empty: refused
  } paths[] = {
      {"Owner/Repo", "github/owner/repo"},
      {"owner/repo", "github/owner/repo"},
      {"own er/rép", "github/own_er/r__p"},
      {"group/sub/name", "github/group/sub/name"},
      {"owner/../x", ""},
      {"owner//x", ""},
      {"./x", ""},
  };
  // Letter case is folded, so "Owner/Repo" and "owner/repo" lead to one mirror path. Other
  // characters are replaced byte by byte: the space in "own er" gives one underscore, while the
  // two UTF-8 bytes of "é" give two, hence "r__p". Dot segments and empty segments are refused,
  // not cleaned up.
  for (const auto& c : paths) {
    auto path = safe_repo_path("github", c.repo);
    if (c.path.empty()) {
      // The assertion comes first because error() may be read only when there is no value.
      ASSERT_FALSE(path) << c.repo;
      EXPECT_EQ(path.error().to_string(), fmt::format("'{}' is not a repository name", c.repo));
    } else {
      // The fallback word turns an unexpected refusal into an ordinary mismatch that prints
      // "refused" next to the wanted path.
      EXPECT_EQ(path.value_or("refused").string(), c.path) << c.repo;
    }
  }

  // The base address ends in three slashes on purpose: the clone URL must come out with one slash
  // before the group, and the credential's prefix with exactly one at its end.
  const FactoryForgeCredential gitlab{Forge::Gitlab, "https://gitlab.example.com///", "glpat", ""};
  EXPECT_EQ(forge::repository_clone_url(gitlab, "group/sub/name").value_or(""), "https://gitlab.example.com/group/sub/name.git");
  auto gl = forge::forge_git_credential(gitlab);
  ASSERT_TRUE(gl);
  EXPECT_EQ(gl->url_prefix, "https://gitlab.example.com/");
  EXPECT_EQ(gl->auth_header, "basic " + base64::encode(std::string_view("oauth2:glpat")));
  const FactoryForgeCredential github{Forge::Github, "https://github.com", "ghp", ""};
  EXPECT_EQ(forge::forge_git_credential(github)->auth_header, "basic " + base64::encode(std::string_view("x-access-token:ghp")));
  // For Azure DevOps the fourth field carries a whole header, where the other two forges use the
  // token in the third. The header is refused here, yet the clone address can still be built, with
  // the space escaped as %20 and "_git" placed before the repository name.
  const FactoryForgeCredential azure{Forge::AzureDevops, "https://dev.azure.com/", "", "Basic abc\n"};
  EXPECT_EQ(forge::forge_git_credential(azure).error().to_string(), "the Azure DevOps credential is not a valid header");
  EXPECT_EQ(forge::repository_clone_url(azure, "my org/proj/repo").value_or(""), "https://dev.azure.com/my%20org/proj/_git/repo");

  // The header travels in git's environment only, scoped to the forge's address.
  const auto env = factory_git_env(forge::GitCredential{"https://github.com/", "basic xyz"}, "/srv/factory/repos/m.git");
  // The vectors are compared in order. Git reads the numbered key and value pairs from 0 up to
  // GIT_CONFIG_COUNT minus one, so a count of 4 must go with indexes 0 to 3; a pair numbered
  // beyond the count would be ignored.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"GIT_CONFIG_COUNT", "4"},
      {"GIT_CONFIG_KEY_0", "credential.helper"},
      {"GIT_CONFIG_VALUE_0", ""},
      {"GIT_CONFIG_KEY_1", "credential.interactive"},
      {"GIT_CONFIG_VALUE_1", "never"},
      {"GIT_CONFIG_KEY_2", "safe.directory"},
      {"GIT_CONFIG_VALUE_2", "/srv/factory/repos/m.git"},
      {"GIT_CONFIG_KEY_3", "http.https://github.com/.extraHeader"},
      {"GIT_CONFIG_VALUE_3", "AUTHORIZATION: basic xyz"},
      {"GIT_TERMINAL_PROMPT", "0"},
      {"GCM_INTERACTIVE", "never"},
  };
  EXPECT_EQ(env, expected);
}

// What the factory logs at WARN and above.
class FactoryLines final : public log::Output {
 public:
  // One threshold for every target; the choice by target is made in write().
  log::Level level_for(std::string_view) const override { return log::Level::warn; }
  // The lock lets lines arrive from another thread while text() takes its copy. Lines from other
  // targets are dropped, so a search in the text speaks for the factory's log alone.
  void write(std::string_view target, log::Level, std::string_view line) override {
    std::lock_guard lock(mutex_);
    if (target == "wendro_daemon::factory") text_ += std::string(line) + "\n";
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// Each test gets a seeded forge, a stored project and callbacks that capture this. The callbacks
// read token_, projects_ and the forge's address when they are called, so a change a test makes to
// those members takes effect at the next request.
class OwnerCheckoutTest : public testing::EngineFixture {
 protected:
  void SetUp() override {
    // A skip here returns before the engine and forge are prepared. GoogleTest still calls
    // TearDown after it, which is why TearDown asks for root again.
    if (::geteuid() != 0) GTEST_SKIP() << "a factory account is an OS account only root can make";
    const std::string user(kUser), home(kUserHome);
    // An account left by an earlier run is reused, since useradd runs only when id does not find
    // the name. The -M option creates no home, so the next step makes the folder and gives it to
    // the account.
    if (sh("id -u " + user + " >/dev/null 2>&1") != 0 && sh("useradd -M -N -s /bin/sh -d " + home + " " + user) != 0)
      GTEST_SKIP() << "useradd could not create " << user;
    ASSERT_EQ(sh("mkdir -p " + home + " && chown " + user + " " + home), 0);
    // A checkout left by an interrupted run must go first: a request that finds the folder in
    // place reuses it and runs no git.
    sh("rm -rf " + home + "/.wendro-factory/Acme");
    EngineFixture::SetUp();
    engine_->bind_forge_accounts([this] {
      return std::vector<FactoryEngine::ForgeAccount>{{FactoryEngine::ForgeAccount::Kind::Github, account_, "gh", false, *node_, {"Acme"}}};
    });
    // The forge: a bare repository whose default branch is "trunk".
    forge_root_ = dir_.path() / "forge";
    const fs::path work = dir_.path() / "seed";
    // The seed has one commit and two branches, trunk and old. The bare clone takes its HEAD from
    // the seed, which makes trunk the default branch; old exists so that a test can delete it
    // later.
    ASSERT_EQ(sh("git init -q -b trunk " + sh_quote(work.string()) + " && cd " + sh_quote(work.string()) +
                 " && echo one > a.txt && git add a.txt && git -c user.name=o -c user.email=o@o commit -qm one && git branch old && " +
                 "git clone -q --bare . " + sh_quote((forge_root_ / "Acme" / "Web.git").string())),
              0);
    // The expected header is fixed from kToken here, so altering token_ afterwards makes the forge
    // turn the client away.
    forge_fakes::serve_git_repositories(forge_, forge_root_, "basic " + base64::encode("x-access-token:" + std::string(kToken)));
    project_ = forge_project("Acme/Web");
    // The account id is ignored, and the credential is put together anew on each call from the
    // current token_.
    credentials_ = [this](Uuid) -> boost::asio::awaitable<Result<FactoryForgeCredential>> {
      co_return FactoryForgeCredential{Forge::Github, forge_.base(), token_, ""};
    };
    table_.projects = [this] { return projects_; };
    // Keeps what it creates in projects_, which table_.projects reads back. That loop is what lets
    // a second checkout find the first one's project, and lets the tests count registrations.
    table_.create = [this](client_message::CreateProject request) -> boost::asio::awaitable<Result<Project>> {
      Project p;
      p.id = Uuid::v4();
      p.name = request.name;
      p.working_dir = request.working_dir;
      if (request.node_id) p.node_id = Uuid::parse(*request.node_id).value();
      p.run_as_users = request.run_as_users;
      p.repo_link = request.repo_link;
      projects_.push_back(p);
      co_return p;
    };
  }
  // Both spellings are removed because the checkout request makes "Acme" while the hand-over test
  // makes "acme", two separate folders on a case-sensitive file system.
  void TearDown() override {
    if (::geteuid() == 0) sh("rm -rf " + std::string(kUserHome) + "/.wendro-factory/Acme " + std::string(kUserHome) + "/.wendro-factory/acme");
  }

  // The project is stored before it is returned because requests name it by id alone. Each call
  // takes a new id, so one test can hold several projects side by side.
  FactoryProject forge_project(std::string repo, std::optional<std::string> run_as = std::string(kUser)) {
    FactoryProject p;
    p.id = Uuid::v4();
    p.name = "web";
    p.source.v = FactoryProjectSource::Forge{account_, std::move(repo)};
    p.runner.run_as_user = std::move(run_as);
    EXPECT_TRUE(store_project(*engine_, p));
    return p;
  }
  ServerMessage checkout(const Uuid& project, std::optional<std::string> user = std::nullopt) {
    return await(serve_owner_checkout(engine_, client_message::CloneFactoryProject{request_, project, std::move(user)}, credentials_, table_));
  }
  // When the reply is not an error, its tag is put in the text, so a failed comparison shows what
  // came back instead.
  std::string refusal(const Uuid& project, std::optional<std::string> user = std::nullopt) {
    auto reply = checkout(project, std::move(user));
    const auto* error = reply.get<sm::ProjectCloneError>();
    return error ? error->message : "not refused: " + std::string(reply.tag());
  }
  // The checkout keeps the letter case of the repository's name, whereas the mirror's path is
  // lower case: Acme/Web here, acme/web.git there.
  fs::path checkout_folder() const { return fs::path(kUserHome) / ".wendro-factory" / "Acme" / "Web"; }

  forge_fakes::FakeForge forge_;
  fs::path forge_root_;
  Uuid account_ = Uuid::v4(), request_ = Uuid::v4();
  FactoryProject project_;
  std::string token_{kToken};
  ForgeCredentialLookup credentials_;
  CheckoutProjects table_;
  std::vector<Project> projects_;
};

TEST_F(OwnerCheckoutTest, TheAccountGetsACloneOfTheMirrorPointedAtTheForgeAndRegisteredOnce) {
  auto reply = checkout(project_.id);
  const auto* cloned = reply.get<sm::ProjectCloned>();
  ASSERT_TRUE(cloned) << (reply.get<sm::ProjectCloneError>() ? reply.get<sm::ProjectCloneError>()->message : std::string(reply.tag()));
  EXPECT_EQ(cloned->request_id, request_);
  EXPECT_EQ(cloned->node_id, *node_);
  EXPECT_EQ(cloned->project.working_dir, checkout_folder().string());
  EXPECT_EQ(cloned->project.name, "Web");
  // The account is recorded under the node's id, as a project may run as different users on
  // different nodes.
  EXPECT_EQ(cloned->project.run_as_users.at(node_->to_string()), kUser);
  ASSERT_TRUE(cloned->project.repo_link);
  EXPECT_EQ(cloned->project.repo_link->repo, "acme/web");

  // The checkout is the account's, on the forge's default branch, its origin the forge.
  struct stat st{};
  ASSERT_EQ(::stat(checkout_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, platform::lookup_account(kUser)->uid);
  // The tests run as root in a folder another account owns, which git refuses by default;
  // safe.directory lifts that for these commands.
  const std::string git = "git -c safe.directory='*' -C " + sh_quote(checkout_folder().string());
  EXPECT_EQ(output(git + " remote get-url origin"), forge_.base() + "/Acme/Web.git");
  EXPECT_EQ(output(git + " symbolic-ref --short HEAD"), "trunk");
  EXPECT_EQ(file_text(checkout_folder() / "a.txt"), "one\n");
  // The token is in no file the clone or the mirror keeps.
  const fs::path mirror = engine_->factory_dir() / "repos" / "github" / "acme" / "web.git";
  EXPECT_EQ(output("git -C " + sh_quote(mirror.string()) + " symbolic-ref --short HEAD"), "trunk");
  // Both forms have to be searched for, because the base64 text of the header does not contain the
  // raw token.
  const std::string encoded = base64::encode("x-access-token:" + std::string(kToken));
  for (const fs::path& config : {checkout_folder() / ".git" / "config", mirror / "config"}) {
    EXPECT_EQ(file_text(config).find(encoded), std::string::npos) << config;
    EXPECT_EQ(file_text(config).find(std::string(kToken)), std::string::npos) << config;
  }

  // Again: the folder is there, so no git runs and the same project comes back.
  const std::size_t asked = forge_.received().size();
  auto again = checkout(project_.id);
  const auto* same = again.get<sm::ProjectCloned>();
  ASSERT_TRUE(same) << again.tag();
  EXPECT_EQ(same->project.id, cloned->project.id);
  EXPECT_EQ(projects_.size(), 1u);
  EXPECT_EQ(forge_.received().size(), asked) << "a made checkout is reused without git";

  // A branch deleted on the forge leaves the mirror at the next refresh.
  ASSERT_EQ(sh("git -C " + sh_quote((forge_root_ / "Acme" / "Web.git").string()) + " branch -D -q old"), 0);
  // The lower-case name reaches the mirror made for "Acme/Web", since repository paths are folded
  // to lower case.
  auto refreshed = await(ensure_mirror(engine_->factory_dir(), FactoryForgeCredential{Forge::Github, forge_.base(), token_, ""}, "acme/web"));
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  EXPECT_EQ(output("git -C " + sh_quote(refreshed->string()) + " branch --list old"), "");
}

TEST_F(OwnerCheckoutTest, RefusalsNameWhatIsWrongAndLeaveNoFolder) {
  FactoryProject folder = saved(folder_project("folder"));
  EXPECT_EQ(refusal(folder.id), "a folder project already works in its own folder");
  EXPECT_EQ(refusal(project_.id, "alice"), "'alice' is not a factory user (wendro-factory or wendro-factory-<name>)");
  // The name has the right form, so this refusal comes from the missing OS user and not from the
  // pattern check before it.
  EXPECT_EQ(refusal(project_.id, "wendro-factory-nobody"), "create the OS user 'wendro-factory-nobody' on this node");
  EXPECT_EQ(refusal(forge_project("acme/../x").id), "'acme/../x' is not a repository name");
  // "web" has no forbidden segment but lacks an owner, so it gets a different message from
  // "acme/../x".
  EXPECT_EQ(refusal(forge_project("web").id), "'web' is not an owner/name repository");

  // The mark is set by hand to stand for another job in progress. It must be cleared again, or the
  // wrong-token request below would be answered as busy and never reach the forge.
  ASSERT_TRUE(engine_->try_mark_inflight(project_.id));
  EXPECT_EQ(refusal(project_.id), "the project is busy with a dry run, a publish or another checkout; try again in a moment");
  engine_->clear_inflight(project_.id);

  // A token the forge does not take: the mirror is not made, and nothing is checked out. The
  // log names the node and the reason, never the token.
  auto logs = std::make_shared<FactoryLines>();
  // The old output is kept and put back before the results are checked. Levels are refreshed after
  // both swaps so that the threshold in force is that of the output then installed.
  auto previous = log::set_output(logs);
  log::refresh_levels();
  token_ = "wrong-token-Zq81";
  const std::string denied = refusal(project_.id);
  log::set_output(previous);
  log::refresh_levels();
  // Only the start is compared, because the rest is the reason git gave.
  EXPECT_TRUE(denied.starts_with("could not clone the repository: git clone failed: ")) << denied;
  EXPECT_EQ(denied.find(token_), std::string::npos) << "the token is never shown";
  const std::string logged = logs->text();
  EXPECT_NE(logged.find("factory checkout failed"), std::string::npos) << logged;
  EXPECT_NE(logged.find("node_id=\"" + node_->to_string() + "\""), std::string::npos) << logged;
  EXPECT_NE(logged.find("message=\"could not clone the repository: "), std::string::npos) << logged;
  EXPECT_EQ(logged.find(token_), std::string::npos) << "the token is never logged";
  EXPECT_FALSE(fs::exists(checkout_folder()));
  EXPECT_FALSE(engine_->inflight(project_.id)) << "the busy mark goes on every path";
  EXPECT_TRUE(projects_.empty());
}

// The wizard's look at a forge repository reads its mirror's default branch.
TEST_F(OwnerCheckoutTest, TheWizardInspectsAForgeRepositoryThroughItsMirror) {
  const FactoryProjectSource source{FactoryProjectSource::Forge{account_, "Acme/Web"}};
  auto detected = await(inspect_project_source(*engine_, source, std::nullopt, std::nullopt, credentials_));
  ASSERT_TRUE(detected) << detected.error().to_string();
  EXPECT_EQ(detected->default_branch, "trunk");
  EXPECT_EQ(detected->remote_url, forge_.base() + "/Acme/Web.git");
  EXPECT_FALSE(detected->has_repo_rules);
  EXPECT_FALSE(detected->dirty);

  // The same source with a preparation request is refused, since the factory makes its own clone
  // of a forge repository.
  auto prepared = await(inspect_project_source(*engine_, source, FactoryPrepare{FactoryPrepare::Init{}}, std::nullopt, credentials_));
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().to_string(), "the factory clones a forge repository itself; nothing to prepare");
}

// A forge project's dry run tries its rules in a clone of the refreshed mirror as its factory
// account, and the clone goes afterwards.
TEST_F(OwnerCheckoutTest, AForgeProjectsDryRunTriesItsRulesOnTheMirrorsDefaultBranch) {
  project_.factory_toml = "setup = \"true\"\ncheck = \"test -f a.txt\"\n";
  // SetUp stored the project without rules, so it is stored again under the same id before the
  // run.
  ASSERT_TRUE(store_project(*engine_, project_));
  ASSERT_TRUE(engine_->try_mark_inflight(project_.id));  // as the request marks it
  await(project_dry_run(engine_, project_, credentials_));
  auto stored = factory_project(*engine_, project_.id);
  ASSERT_TRUE(stored && stored->dry_run);
  EXPECT_TRUE(stored->dry_run->ok) << stored->dry_run->tail;
  // The tail echoes the command after "$ ", which proves the check ran; its success depends on the
  // clone holding the a.txt committed on trunk.
  EXPECT_NE(stored->dry_run->tail.find("$ test -f a.txt"), std::string::npos) << stored->dry_run->tail;
  EXPECT_FALSE(engine_->inflight(project_.id));
  EXPECT_FALSE(fs::exists(fs::path(kUserHome) / ".wendro-factory" / ("dry-" + project_.id.to_string())));
}

TEST_F(OwnerCheckoutTest, AFailedHandOverRemovesTheHalfMadeCheckout) {
  // A clone without an `origin` cannot have it set: the hand-over fails and the folder goes.
  const fs::path folder = fs::path(kUserHome) / ".wendro-factory" / "acme";
  // The folder is made as the account itself, so the hand-over meets the ownership it expects, and
  // git init leaves it without any remote.
  ASSERT_EQ(sh("runuser -u " + std::string(kUser) + " -- sh -c " + sh_quote("mkdir -p " + folder.string() + " && git init -q " + folder.string())), 0);
  // Called directly, with no forge involved. Setting a remote's address only edits git's
  // configuration, so example.com is not contacted.
  auto handed = await(hand_over_checkout(folder, std::string(kUser), "https://example.com/acme/web.git"));
  ASSERT_FALSE(handed);
  EXPECT_TRUE(handed.error().to_string().starts_with(
      "could not hand the checkout over: git remote set-url origin 'https://example.com/acme/web.git' failed: "))
      << handed.error().to_string();
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace wendro::factory
