// The AI-setup line of the factory's capture tools: which projects' accounts are probed, in
// which order and where, and what each probe's ending makes of the line.

#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/capture/capture_tools.hpp"
#include "daemon/factory/capture/setup_row.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "tests/daemon/factory/board/engine_fixture.hpp"

namespace wendro::factory {
namespace {

// Exercises the factory's capture line in the AI setup and the shell probe behind it. The
// fixture's row() runs factory_capture_row to its end with a fake account lookup and a fake shell,
// which records each probe as a ProbeCall and answers it from a table keyed by account. A test
// fills in the accounts, the projects and the answers, calls row(), then checks both the line and
// the recorded calls. The last test uses no fakes and runs the real probe script under /bin/sh.
struct ProbeCall {
  std::string account;
  std::filesystem::path folder;
  std::string script;
  std::chrono::seconds timeout;
};

class CaptureRowTest : public testing::EngineFixture {
 protected:
  // The base set-up has to run first because it provides the engine. The flag is looked up through
  // the member at each call, so a test can turn evidence off later; other flags are off.
  void SetUp() override {
    EngineFixture::SetUp();
    engine_->bind_flags([this](std::string_view name) { return name == "factory.evidence" && evidence_on_; });
  }

  // A folder project of `node` that runs as `account`.
  void project(std::string name, std::optional<std::string> account, std::optional<Uuid> node = std::nullopt) {
    FactoryProject p = folder_project(std::move(name));
    if (node) std::get<FactoryProjectSource::Folder>(p.source.v).node_id = *node;
    p.runner.run_as_user = std::move(account);
    // Stored directly, since a save request refuses a folder project whose folder is on another
    // node, and one test needs exactly that.
    auto stored = store_project(*engine_, p);
    ASSERT_TRUE(stored) << stored.error().to_string();
  }

  // The engine is a parameter so that a test can pass one without a store.
  std::optional<AiSetupCheck> row(const FactoryEngine& engine) {
    CaptureRowOptions options;
    options.account_exists = [this](std::string_view name) { return node_accounts_.contains(std::string(name)); };
    // The call is recorded before the answer is looked up, so probes that fail are counted too. An
    // account without an answer gives a failed result, as when a process cannot start; an answer
    // with a non-zero code means it ran and failed.
    options.run_shell = [this](std::string account, std::filesystem::path folder, std::string script,
                               std::chrono::seconds timeout) -> boost::asio::awaitable<Result<platform::CapturedOutput>> {
      calls_.push_back({account, folder, script, timeout});
      auto found = answers_.find(account);
      if (found == answers_.end()) co_return fail("failed to start: no such answer");
      co_return found->second;
    };
    // The coroutine makes progress only inside run(), which returns when no work is left. Asking
    // the future for its value before that would wait forever.
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, factory_capture_row(engine, std::move(options)), boost::asio::use_future);
    io.run();
    return done.get();
  }

  bool evidence_on_ = true;
  std::map<std::string, platform::CapturedOutput> answers_;
  std::vector<ProbeCall> calls_;
};

TEST_F(CaptureRowTest, NoRowWhenEvidenceIsOffOrProjectsCannotBeListed) {
  node_accounts_ = {"alice"};
  project("a", "alice");
  evidence_on_ = false;
  EXPECT_FALSE(row(*engine_));
  // This engine has no database but all its flags on, so the missing row can only come from the
  // projects that cannot be listed.
  FactoryEngine no_store(FactoryEngine::Options{nullptr, dir_.path() / "none", node_});
  no_store.bind_flags([](std::string_view) { return true; });
  EXPECT_FALSE(row(no_store));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(CaptureRowTest, EachAccountOfThisNodesProjectsProbedOnceInNameOrder) {
  // The projects are stored with bob's first and bob has two of them, yet alice must be probed
  // first and bob once.
  node_accounts_ = {"alice", "bob"};
  project("b1", "bob");
  project("ghost", "nobody-here");  // no such account: left out
  project("a", "alice");
  project("b2", "bob");
  project("elsewhere", "carol", Uuid::v4());  // runs on another node
  answers_["alice"] = {"tool:ffmpeg\nbrowser:/usr/bin/chromium\ntool:npx\n", "", 0};
  // The colour codes and the final newline must be gone from the reason shown in the line.
  answers_["bob"] = {"", "\x1b[31mrun-as refused\x1b[0m\n", 1};

  const auto check = row(*engine_);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->key, "factory_capture");
  EXPECT_EQ(check->detail, "alice: ffmpeg | bob: could not check: run-as refused");
  // One failed probe is enough to make the whole line an error, even though alice's succeeded.
  EXPECT_EQ(check->state, AiSetupCheckState::Error);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].account, "alice");
  EXPECT_EQ(calls_[1].account, "bob");
  // Neither account has a factory folder here: the probe runs in the temporary folder.
  EXPECT_EQ(calls_[0].folder, std::filesystem::temp_directory_path());
  EXPECT_EQ(calls_[0].script, kSetupCaptureProbe);
  EXPECT_EQ(calls_[0].timeout, std::chrono::seconds(20));
}

TEST_F(CaptureRowTest, AProbeThatCannotRunOrEndsSilentlySaysWhy) {
  node_accounts_ = {"alice", "bob"};
  project("a", "alice");
  project("b", "bob");
  // With nothing printed there is no reason to quote, so the line names the exit code instead.
  answers_["bob"] = {"", "", 2};  // alice has no answer: the run does not start
  const auto check = row(*engine_);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->detail, "alice: could not check: failed to start: no such answer | bob: could not check: the probe exited with code 2");
}

TEST_F(CaptureRowTest, NoAccountsStillGivesTheRow) {
  // Having nothing to probe is not the same as evidence being off: the line is there, empty and
  // Ok, instead of missing.
  const auto check = row(*engine_);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->detail, "");
  EXPECT_EQ(check->state, AiSetupCheckState::Ok);
}

// The probe itself, with a PATH of a few stand-ins and a Playwright browser in the home's cache.
TEST_F(CaptureRowTest, TheProbeReportsWhatThePathAndTheHomeHold) {
  namespace fs = std::filesystem;
  const fs::path bin = dir_.path() / "bin", home = dir_.path() / "home";
  fs::create_directories(bin);
  // No playwright program is put on the PATH; this cache folder alone makes the probe report it.
  fs::create_directories(home / ".cache" / "ms-playwright" / "chromium-1200");
  for (const char* name : {"chromium", "ffmpeg", "npx"}) {
    const fs::path tool = bin / name;
    // The temporary stream is closed at the end of this statement, before the mode is changed.
    // Without the execute permission the shell would not find the tool as a command.
    std::ofstream(tool) << "#!/bin/sh\n";
    fs::permissions(tool, fs::perms::owner_all);
  }
  // The PATH will hold only this folder, so the real ls and grep have to be linked into it for the
  // script to find them. They are taken from /bin if present there, otherwise from /usr/bin.
  for (const char* name : {"ls", "grep"}) {
    std::error_code ec;
    const fs::path real = fs::exists("/bin/" + std::string(name), ec) ? fs::path("/bin") / name : fs::path("/usr/bin") / name;
    fs::create_symlink(real, bin / name);
  }
  platform::ProcessOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", std::string(kSetupCaptureProbe)};
  options.working_dir = dir_.path();
  // Starting from an empty environment keeps the tools and the home of the machine running the
  // test out of the result.
  options.env = platform::Environment::empty();
  options.env.add("PATH", bin.string()).add("HOME", home.string());
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, platform::run_captured(std::move(options), "", std::chrono::seconds(20)), boost::asio::use_future);
  io.run();
  auto ran = done.get();
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(parse_capture_probe(ran->out), (CaptureProbe{{"chromium", "ffmpeg", "npx", "playwright"}, (bin / "chromium").string()}))
      << ran->out;
}

}  // namespace
}  // namespace wendro::factory
