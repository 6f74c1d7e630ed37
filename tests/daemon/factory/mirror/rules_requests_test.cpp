// A folder project's files through the factory's requests, against real git: the target
// branch's rule file read through the mirror, the project's own rules folded over it and
// committed on a branch of the owner's folder, a running item's rules, and a card image kept for
// the run's account; the refusals before anything is marked or kept.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/handlers/requests.hpp"
#include "daemon/factory/mirror/folder_mirror.hpp"
#include "daemon/factory/projects/item_rules.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;
namespace cm = client_message;
namespace sm = server_message;

// Used when the tests run as root; otherwise the current user takes this account's place.
constexpr std::string_view kAccount = "wendro-factorytest";
constexpr std::string_view kAccountHome = "/var/tmp/wendro-factorytest";

// Runs one coroutine to its end in the calling thread and returns its result; an exception that
// leaves the coroutine is rethrown by get().
template <class T>
T await(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

int sh(const std::string& command) { return std::system(command.c_str()); }

// Trailing newlines and spaces are cut, which is why file contents read through git() are compared
// without the final newline that the repo rules reply still carries.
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

// The repository belongs to account_, and the projects made here run as that same account. Tests
// change it through as_account() and look at it through git().
class RepoRules : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (::geteuid() == 0) {
      const std::string account(kAccount), home(kAccountHome);
      if (sh("id -u " + account + " >/dev/null 2>&1") != 0 && sh("useradd -M -N -s /bin/sh -d " + home + " " + account) != 0)
        GTEST_SKIP() << "useradd could not create " << account;
      // The account needs execute permission on the fixture's directory to reach the repository
      // inside it, hence mode 755.
      ASSERT_EQ(sh("mkdir -p " + home + " && chown " + account + " " + home + " && chmod 755 " + dir_.path().string()), 0);
    }
    auto me = ::geteuid() == 0 ? platform::lookup_account(kAccount) : platform::current_account();
    ASSERT_TRUE(me);
    account_ = me->name;
    folder_ = dir_.path() / "repo";
    fs::create_directories(folder_);
    // The folder was created by the user running the tests, so it must change hands before git can
    // write there as the account.
    ASSERT_EQ(::chown(folder_.c_str(), me->uid, me->gid), 0);
    // The doubled backslash reaches the shell as \n, which printf turns into a newline, so the
    // committed rule file is one line: check = "make".
    ASSERT_EQ(as_account("git init -q -b main . && mkdir -p .wendro/factory && printf 'check = \"make\"\\n' > .wendro/factory/factory.toml && "
                         "git add -A && git -c user.name=o -c user.email=o@o commit -qm one"),
              0);
  }
  // The folder is quoted inside the script, and the whole script is quoted again for the inner
  // shell. Under root, runuser gives the new files and commits to the account instead of root.
  int as_account(const std::string& script) {
    const std::string body = "cd " + sh_quote(folder_.string()) + " && " + script;
    if (::geteuid() == 0) return sh("runuser -u " + account_ + " -- sh -c " + sh_quote(body));
    return sh("sh -c " + sh_quote(body));
  }
  // The helper's source is replaced by the real repository on this node. Either rule text may be
  // left out, which stands for a project without rules of its own of that kind.
  FactoryProject project(std::optional<std::string> rules, std::optional<std::string> risk) {
    FactoryProject p = folder_project("rules", 1, std::move(rules));
    p.source.v = FactoryProjectSource::Folder{*node_, folder_.string(), std::nullopt};
    p.risk_toml = std::move(risk);
    p.runner.run_as_user = account_;
    EXPECT_TRUE(store_project(*engine_, p));
    return p;
  }
  // Services are built anew for each request with the current attachments_, so a test may set that
  // up after SetUp. What lasts from one request to the next lives in the engine.
  ServerMessage serve(ClientMessage request) {
    auto services = std::make_shared<FactoryRequestServices>();
    services->engine = engine_;
    services->attachments = attachments_;
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, handle_factory_request(services, std::move(request)), boost::asio::use_future);
    io.run();
    return done.get();
  }
  // Folds the outcome and its message into one string; a reply of another type shows up as its
  // tag.
  std::string publish(const Uuid& project) {
    auto reply = serve(ClientMessage::make(cm::PublishFactoryRules{project, "p"}));
    const auto* r = reply.get<sm::FactoryActionResult>();
    return r ? (r->ok ? "ok: " : "refused: ") + r->message : std::string(reply.tag());
  }
  // Under root the repository has a different owner, which git refuses unless safe.directory
  // allows it.
  std::string git(const std::string& args) { return output("git -c safe.directory='*' -C " + sh_quote(folder_.string()) + " " + args); }

  std::string account_;
  fs::path folder_;
  AttachmentStore attachments_;
};

TEST_F(RepoRules, TheTargetsFileIsReadAndTheProjectsRulesAreFoldedOverItOnABranch) {
  const auto p = project("setup = \"true\"\n", "[[rule]]\npaths = [\"db/**\"]\ntier = \"t2\"\n");
  auto reply = serve(ClientMessage::make(cm::GetFactoryRepoRules{p.id, "r"}));
  const auto* rules = reply.get<sm::FactoryRepoRules>();
  ASSERT_TRUE(rules) << reply.tag();
  EXPECT_EQ(rules->error, std::nullopt);
  EXPECT_EQ(rules->factory_toml, "check = \"make\"\n");

  // The branch name carries the first eight characters of the project's id.
  const std::string branch = "factory/rules-" + p.id.to_string().substr(0, 8);
  EXPECT_EQ(publish(p.id), "ok: Committed the rules to " + branch + " in " + folder_.string() + "; merge it into main");
  // Both lines must be there: check comes from the target's file and setup from the project, so
  // publishing adds to the file and does not replace it.
  const std::string folded = git("show " + branch + ":.wendro/factory/factory.toml");
  EXPECT_NE(folded.find("check = \"make\""), std::string::npos) << folded;
  EXPECT_NE(folded.find("setup = \"true\""), std::string::npos) << folded;
  EXPECT_NE(git("show " + branch + ":.wendro/factory/risk.toml").find("db/**"), std::string::npos);
  EXPECT_EQ(git("log -1 --format=%s " + branch), "chore: add the Wendro factory rules");
  EXPECT_FALSE(engine_->inflight(p.id));
  EXPECT_FALSE(fs::exists(fs::path(kAccountHome) / ".wendro-factory" / ("rules-" + p.id.to_string()))) << "the clone is removed";
  // The target itself is untouched until the owner merges.
  EXPECT_EQ(git("show main:.wendro/factory/factory.toml"), "check = \"make\"");
}

TEST_F(RepoRules, ARiskOnlyProjectPublishesOnlyItsRiskRulesAndRefusalsLeaveNoMark) {
  const auto risk_only = project(std::nullopt, "[[rule]]\npaths = [\"ops/**\"]\ntier = \"t3\"\n");
  const std::string branch = "factory/rules-" + risk_only.id.to_string().substr(0, 8);
  EXPECT_TRUE(publish(risk_only.id).starts_with("ok: Committed the rules to " + branch));
  // The diff lists one file, so factory.toml stays as it is on main when the project has no
  // factory rules of its own.
  EXPECT_EQ(git("diff --name-only main " + branch), ".wendro/factory/risk.toml");

  const auto bare = project(std::nullopt, std::nullopt);
  EXPECT_EQ(publish(bare.id), "refused: the project has no rules of its own to publish");
  const auto busy = project("setup = \"true\"\n", std::nullopt);
  ASSERT_TRUE(engine_->try_mark_inflight(busy.id));
  EXPECT_EQ(publish(busy.id), "refused: the project is busy with a dry run or another publish; try again in a moment");
  engine_->clear_inflight(busy.id);
  // This project was refused for having nothing to publish, and such a refusal must not leave it
  // marked busy.
  EXPECT_FALSE(engine_->inflight(bare.id));
}

// A running item's rules come from the default branch as the mirror holds it: a commit the
// mirror has not taken in does not count until the next refresh.
TEST_F(RepoRules, AnItemsRulesFollowTheMirrorsDefaultBranch) {
  const auto p = project(std::nullopt, std::nullopt);
  FactoryItem item;
  item.id = Uuid::v4();
  item.project_id = p.id;
  Internal internal;
  // Without a default branch in its internal record the item counts as never set up, so the error
  // comes before any mirror has been made.
  auto unset = await(item_project_rules(*engine_, item, internal));
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().to_string(), "the item was never set up");

  internal.default_branch = "main";
  // The mirror has to exist before the rules can be read from it; this call makes it, and the same
  // call further down refreshes it.
  auto mirror = await(folder_mirror(engine_->factory_dir(), p.id, folder_.string(), "main", account_));
  ASSERT_TRUE(mirror) << mirror.error().to_string();
  auto first = await(item_project_rules(*engine_, item, internal));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->check, "make");

  ASSERT_EQ(as_account("printf 'check = \"make test\"\\n' > .wendro/factory/factory.toml && git -c user.name=o -c user.email=o@o commit -qam two"), 0);
  // The owner's folder already says "make test" at this point, so the old answer shows that the
  // rules are not read from the folder.
  EXPECT_EQ(await(item_project_rules(*engine_, item, internal))->check, "make") << "not in the mirror yet";
  ASSERT_TRUE(await(folder_mirror(engine_->factory_dir(), p.id, folder_.string(), "main", account_)));
  EXPECT_EQ(await(item_project_rules(*engine_, item, internal))->check, "make test");
}

// A card image lands in the project's store of the attachments folder as the run account's own
// file, and the staged upload is used up; what is not an image is refused before anything is kept.
TEST_F(RepoRules, ACardImageIsKeptForTheRunsAccount) {
  const auto p = project(std::nullopt, std::nullopt);
  const fs::path staged = dir_.path() / "upload";
  const Uuid upload = Uuid::v4();
  attachments_.folder = dir_.path() / "attachments";
  // Knows a single upload id and fails once the file is gone, which the last save relies on. It
  // captures locals by reference, so it may be called only within this test.
  attachments_.staged_upload = [&](const Uuid& id) -> Result<fs::path> {
    if (id != upload || !fs::exists(staged)) return fail("the uploaded file is no longer on this node; attach it again");
    return staged;
  };
  auto save = [&](std::string filename) {
    auto reply = serve(ClientMessage::make(cm::SaveFactoryAttachment{p.id, "a", std::move(filename), upload}));
    const auto* r = reply.get<sm::FactoryActionResult>();
    return r ? (r->ok ? "ok: " : "refused: ") + r->message : std::string(reply.tag());
  };
  // Opening the stream creates the file, and writing nothing leaves it at zero bytes.
  std::ofstream(staged) << "";
  EXPECT_EQ(save("shot.png"), "refused: the image is empty");
  std::ofstream(staged) << "PNGDATA";
  // The bytes are the same ones accepted just below under a .PNG name, so the file name decides
  // here. The upload must also survive this refusal, as the next save uses it without writing it
  // again.
  EXPECT_EQ(save("notes.txt"), "refused: only PNG, JPEG, GIF and WebP images can be added to a card");

  const std::string saved = save("../Shot.PNG");
  ASSERT_TRUE(saved.starts_with("ok: " + (attachments_.folder / ("factory-" + p.id.to_string())).string() + "/")) << saved;
  // Drops the four characters of "ok: " and leaves the path the message gives.
  const fs::path file = saved.substr(4);
  EXPECT_EQ(file.filename(), "Shot.PNG") << "only the name's last part is kept";
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, platform::lookup_account(account_)->uid);
  // The mask removes the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(staged)) << "the upload is used up";
  EXPECT_EQ(save("again.png"), "refused: the uploaded file is no longer on this node; attach it again");
}

}  // namespace
}  // namespace wendro::factory
