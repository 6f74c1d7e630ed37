// A plugin installed from a git repository the test makes, through the node's plugin requests
// and its reconcile pass, then run: views, commands, hooks, and the checks that bind a checkout
// to the approved manifest.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "daemon/config/daemon_config.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/plugins/calls.hpp"
#include "daemon/plugins/handlers/requests.hpp"
#include "daemon/plugins/hooks.hpp"
#include "daemon/plugins/install.hpp"
#include "daemon/small_operations/plugin_checks.hpp"
#include "protocol/client_message/plugins_time_usage.hpp"
#include "protocol/server_message/plugins.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::plugins {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cm = client_message;
namespace sm = server_message;

// Takes a plugin from a local git repository through its whole life. write_manifest and SetUp make
// the repository, inspect_and_save approves what its main branch shows, and reconcile() runs the
// pass that brings the node in line with the saved records; only then can views, commands, hooks
// and connectors run. The fixture program leaves its traces in the plugin's data folder, and the
// tests read them there with slurp. Under root the plugins run as an account made for the test, so
// files created by root must be handed to that account.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A failed ASSERT leaves only this helper: the calling test is marked as failed but goes on.
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Plugins never run as root: a root test run makes an account of its own for them.
constexpr const char* kPluginAccount = "wendro-plugin-t";

// Runs a coroutine to its end and returns its value. f stays alive in this frame until run()
// returns, so the coroutine may use what f captured. The result must have a type other than void,
// since it is held in an optional.
template <class F>
auto run_on_loop(F f) {
  asio::io_context io;
  using R = typename std::invoke_result_t<F>::value_type;
  std::optional<R> out;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await f(); }, asio::detached);
  io.run();
  return std::move(*out);
}

class PluginInstall : public ::testing::Test {
 protected:
  // The steps depend on each other: the account must exist before files are given to it, the
  // manifest and bad.json must be written before the commit, and the registry needs both the
  // settings and the database.
  void SetUp() override {
    // mkdtemp makes the folder with mode 0700. The chmod after it lets the plugin account reach
    // the repository and its own folders below.
    char tmpl[] = "/tmp/wendro-plugins-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);
    repo_ = root_ / "repo";
    config::DaemonConfig settings;
    // Without root there is no account: account_ stays empty and the settings name no user.
    if (::geteuid() == 0) {
      const fs::path home = root_ / "home";
      if (std::system((std::string("id -u ") + kPluginAccount + " >/dev/null 2>&1").c_str()) != 0 &&
          std::system(("useradd -M -N -s /bin/sh -d " + home.string() + " " + kPluginAccount).c_str()) != 0)
        GTEST_SKIP() << "useradd could not create " << kPluginAccount;
      // The "|| true" is needed because sh() asserts an exit code of 0, and a usermod that fails
      // here must not fail the test.
      sh("usermod -d " + home.string() + " " + kPluginAccount + " >/dev/null 2>&1 || true");
      fs::create_directories(home);
      sh(std::string("chown ") + kPluginAccount + " " + home.string());
      account_ = kPluginAccount;
      settings.default_session_user = account_;
    }
    fs::create_directories(repo_ / "bin");
    fs::copy_file(fs::path(WENDRO_TEST_BINARY_DIR) / "fixtures" / "plugin_fixture", repo_ / "bin" / "plugin_fixture");
    write_manifest("1.0");
    // Committed with the plugin, so it lies in the checkout, where the failing connector sends it
    // back as its reply.
    std::ofstream(repo_ / "bad.json") << R"({"error":"the task is closed"})";
    sh("cd " + repo_.string() + " && git init -q -b main && git add -A && git -c user.name=t -c user.email=t@t commit -qm first");
    auto db = db::open_database(root_ / "node.db");
    ASSERT_TRUE(db) << db.error().message();
    node_ = Uuid::v4();
    // Comes after the commit, so that the objects git has just written change owner as well.
    if (account_) sh(std::string("chown -R ") + kPluginAccount + " " + repo_.string());
    registry_ = std::make_shared<PluginRegistry>(node_, *db, std::make_shared<config::SharedConfig>(settings), root_ / "data");
    plugins_ = *registry_->plugins_root(account_);
    // The address only has to show up in the program's environment, where the first test looks for
    // it.
    registry_->set_plugin_api_address("127.0.0.1:9");
    services_.registry = registry_;
    ::setenv("WENDRO_DAEMON_ONLY_SECRET", "s3cr3t", 1);
  }
  void TearDown() override {
    ::unsetenv("WENDRO_DAEMON_ONLY_SECRET");
    if (account_) std::system((std::string("userdel ") + kPluginAccount + " 2>/dev/null").c_str());
    std::error_code ec;
    // The variant with an error code does not throw, so a file that cannot be removed does not
    // break the clean-up.
    fs::remove_all(root_, ec);
  }

  // Writes a manifest with one entry for each outcome the tests need: commands that succeed, fail
  // or open a session, a slow and a failing hook, a good and a bad connector. extra lands before
  // the first table header, so it may hold top-level keys or whole tables. The slow hook sleeps 2
  // s so that several can be in flight at once, and the env of [mcp] tries to set
  // WENDRO_PLUGIN_ID, which must not win.
  void write_manifest(const std::string& version, const std::string& extra = "") {
    std::ofstream(repo_ / "wendro-plugin.toml") << "id = \"fixture\"\nname = \"Fixture\"\nversion = \"" << version << "\"\n"
                                                << "accounts = [\"azure_devops\"]\n" << extra
                                                << "[[views]]\nid = \"main\"\ntitle = \"Main\"\nrun = [\"bin/plugin_fixture\", \"view\"]\n"
                                                << "[[commands]]\nid = \"go\"\ntitle = \"Go\"\ncontext = \"global\"\n"
                                                << "run = [\"bin/plugin_fixture\", \"command\"]\n"
                                                << "[[commands]]\nid = \"fail\"\ntitle = \"Fail\"\ncontext = \"global\"\n"
                                                << "run = [\"bin/plugin_fixture\", \"command\", \"--stderr\", \"boom\", "
                                                   "\"--reply\", \"/dev/null\", \"--exit\", \"3\"]\n"
                                                << "[[hooks]]\nevent = \"agent.idle\"\n"
                                                << "run = [\"bin/plugin_fixture\", \"hook\", \"--sleep\", \"2\"]\n"
                                                << "[[commands]]\nid = \"shell\"\ntitle = \"Shell\"\ncontext = \"session\"\n"
                                                << "run = [\"bin/plugin_fixture\", \"shell\"]\nmode = \"session\"\n"
                                                << "[mcp]\nrun = [\"bin/plugin_fixture\", \"mcp\"]\nenv = { WENDRO_PLUGIN_ID = \"spoofed\", K = \"v\" }\n"
                                                << "[[time_connectors]]\nid = \"t\"\nname = \"T\"\n"
                                                << "run = [\"bin/plugin_fixture\", \"connector\"]\n"
                                                << "[[time_connectors]]\nid = \"bad\"\nname = \"Bad\"\n"
                                                << "run = [\"bin/plugin_fixture\", \"connector\", \"--reply\", \"bad.json\", "
                                                   "\"--exit\", \"1\"]\n"
                                                << "[[hooks]]\nevent = \"session.exited\"\n"
                                                << "run = [\"bin/plugin_fixture\", \"hook\", \"--stderr\", \"bad\", \"--exit\", \"1\"]\n";
  }

  // The handler runs to its end before this returns, so the message, a parameter of this call,
  // outlives the coroutine that refers to it.
  ServerMessage request(ClientMessage message) {
    return run_on_loop([&] { return handle_plugin_request(services_, message); });
  }
  // Makes exactly one pass. The inner coroutine returns an int only because run_on_loop needs a
  // value.
  void reconcile() {
    run_on_loop([&]() -> asio::awaitable<int> {
      co_await reconcile_plugins_once(*registry_);
      co_return 0;
    });
  }

  // Inspects the repository's main branch and saves what it shows as the approved record.
  PluginRecord inspect_and_save() {
    auto inspected = request(ClientMessage::make(
        cm::InspectPlugin{PluginSource{PluginSource::Git{"file://" + repo_.string()}}, "main", std::nullopt}));
    const auto* shown = inspected.get<sm::PluginInspected>();
    EXPECT_NE(shown, nullptr) << inspected.name();
    // The empty record has no commit, which is why tests check record.commit before they use it.
    if (!shown) return {};
    // Manifest and hash are taken over together from the inspection: saving compares the two and
    // refuses a pair that does not match.
    PluginRecord record{.id = shown->manifest.id,
                        .source = shown->source,
                        .commit = shown->commit,
                        .manifest = shown->manifest,
                        .manifest_hash = shown->manifest_hash,
                        .enabled = true};
    auto saved = request(ClientMessage::make(cm::SavePlugin{record}));
    EXPECT_NE(saved.get<sm::PluginSaved>(), nullptr);
    return record;
  }

  // The tests handle a single plugin, so the first status is the one wanted. Without any plugin
  // the result is a default status.
  PluginNodeStatus status() {
    auto statuses = registry_->list_plugin_statuses();
    return statuses.empty() ? PluginNodeStatus{} : statuses.front();
  }

  fs::path root_, repo_, plugins_;
  std::optional<std::string> account_;
  Uuid node_;
  std::shared_ptr<PluginRegistry> registry_;
  PluginServices services_;
};

TEST_F(PluginInstall, InspectSaveInstallRunAndRemove) {
  const PluginRecord record = inspect_and_save();
  ASSERT_TRUE(record.commit);
  // A full SHA-1 commit id has 40 hex digits: the branch name was resolved to a fixed commit.
  EXPECT_EQ(record.commit->size(), 40u);
  EXPECT_EQ(record.manifest_hash, small_operations::plugin_manifest_hash(record.manifest));
  EXPECT_FALSE(fs::exists(plugins_ / ".inspect-")) << "the scratch clone is gone";
  // A scratch folder's name may go on after the prefix, so each entry is compared by its start.
  for (const auto& entry : fs::directory_iterator(plugins_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".inspect-")) << entry.path();

  reconcile();
  const auto ready = status();
  EXPECT_EQ(ready.state, PluginInstallState::Ready) << ready.error.value_or("");
  ASSERT_TRUE(ready.dir);
  // Each commit has a checkout folder of its own, next to the data folder, which is shared between
  // commits.
  EXPECT_TRUE(ready.dir->ends_with("plugins/fixture/" + *record.commit)) << *ready.dir;
  // Another account's plugins cannot look into this account's plugin folders.
  struct stat root_mode {}, data_mode {};
  ASSERT_EQ(::stat(plugins_.c_str(), &root_mode), 0);
  ASSERT_EQ(::stat((plugins_ / "fixture" / "data").c_str(), &data_mode), 0);
  EXPECT_EQ(root_mode.st_mode & 0777, 0700u);
  EXPECT_EQ(data_mode.st_mode & 0777, 0700u);

  // The parameter k=v is followed through to the program: it must show up again in the request log
  // below.
  auto view = request(ClientMessage::make(cm::RenderPluginView{"fixture", "main", std::nullopt, {{"k", "v"}}}));
  const auto* rendered = view.get<sm::PluginViewRendered>();
  ASSERT_NE(rendered, nullptr) << view.name();
  ASSERT_TRUE(rendered->reply.view);
  // The second block is invalid, yet the view arrives with both: one bad block does not cost the
  // user the rest of the view.
  ASSERT_EQ(rendered->reply.view->blocks.size(), 2u);
  const auto* bad = std::get_if<PluginBlock::Error>(&rendered->reply.view->blocks[1].v);
  ASSERT_NE(bad, nullptr) << "a block that does not read becomes an error block";
  EXPECT_TRUE(bad->message.starts_with("invalid 'nonsense' block: ")) << bad->message;

  // The program saw the plugin environment and nothing of the daemon's own.
  const fs::path data = plugins_ / "fixture" / "data";
  // This file was left by the view run above, so it shows the environment the program really got.
  const std::string env = slurp(data / "env-view.txt");
  EXPECT_NE(env.find("WENDRO_PLUGIN_ID=fixture\n"), std::string::npos) << env;
  EXPECT_NE(env.find("WENDRO_NODE_ID=" + node_.to_string() + "\n"), std::string::npos);
  // The version is written out in full, so this check fails as soon as the program is given
  // another version string.
  EXPECT_NE(env.find("WENDRO_VERSION=1.15.71\n"), std::string::npos);
  EXPECT_NE(env.find("WENDRO_PLUGIN_API=http://127.0.0.1:9\n"), std::string::npos) << "an account kind grants the API";
  EXPECT_NE(env.find("WENDRO_PLUGIN_API_TOKEN="), std::string::npos);
  // SetUp put this variable into the daemon's own environment, so its absence shows that the
  // environment is not inherited.
  EXPECT_EQ(env.find("WENDRO_DAEMON_ONLY_SECRET"), std::string::npos) << env;
  const std::string requests = slurp(data / "requests.log");
  // The keys are in alphabetical order and the match spans the whole object, so an added key
  // breaks this check.
  EXPECT_NE(requests.find(R"(view {"node_id":")" + node_.to_string() +
                          R"(","params":{"k":"v"},"plugin":"fixture","type":"render","view":"main"})"),
            std::string::npos)
      << requests;
  // "WENDRO_PLUGIN_API_TOKEN=" is 24 characters long, and the token after it has 64. The token was
  // valid during the view run and must be unknown now.
  EXPECT_FALSE(registry_->find_plugin_api_grant(env.substr(env.find("WENDRO_PLUGIN_API_TOKEN=") + 24, 64)))
      << "the grant ends with its run";

  auto done = request(ClientMessage::make(cm::RunPluginCommand{"fixture", "go", std::nullopt, {}}));
  const auto* finished = done.get<sm::PluginCommandFinished>();
  ASSERT_NE(finished, nullptr) << done.name();
  EXPECT_EQ(finished->exit_code, 0);
  EXPECT_EQ(finished->output, "done");
  // The program ran and returned 3, so the reply is still a finished command and not a plugin
  // error. Its reply is read from /dev/null and therefore empty, so the output is made from what
  // it wrote to stderr.
  auto failed = request(ClientMessage::make(cm::RunPluginCommand{"fixture", "fail", std::nullopt, {}}));
  ASSERT_NE(failed.get<sm::PluginCommandFinished>(), nullptr);
  EXPECT_EQ(failed.get<sm::PluginCommandFinished>()->exit_code, 3);
  EXPECT_EQ(failed.get<sm::PluginCommandFinished>()->output, "command fail failed: boom");
  // Here nothing could be started, which is a plugin error and carries the plugin's id.
  auto missing = request(ClientMessage::make(cm::RunPluginCommand{"fixture", "nope", std::nullopt, {}}));
  ASSERT_NE(missing.get<sm::PluginError>(), nullptr);
  EXPECT_EQ(missing.get<sm::PluginError>()->message, "plugin 'fixture' has no command 'nope'");
  EXPECT_EQ(missing.get<sm::PluginError>()->plugin_id, "fixture");

  auto log = request(ClientMessage::make(cm::GetPluginLog{"fixture", std::nullopt}));
  ASSERT_NE(log.get<sm::PluginLog>(), nullptr);
  // Each line in the log starts with the label of the run in brackets, so output can be traced to
  // its command.
  EXPECT_NE(log.get<sm::PluginLog>()->text.find("[command fail] boom\n"), std::string::npos);

  auto removed = request(ClientMessage::make(cm::RemovePlugin{"fixture"}));
  EXPECT_NE(removed.get<sm::PluginRemoved>(), nullptr);
  // Refused even before the next reconcile pass: the record is gone at once, while the folders are
  // checked only after the pass.
  auto again = request(ClientMessage::make(cm::RemovePlugin{"fixture"}));
  ASSERT_NE(again.get<sm::PluginError>(), nullptr);
  EXPECT_EQ(again.get<sm::PluginError>()->message, "plugin 'fixture' is not installed");
  reconcile();
  EXPECT_TRUE(registry_->list_plugin_statuses().empty());
  // The whole folder goes, data included, and the log with it, so nothing is left for a later
  // install under the same id.
  EXPECT_FALSE(fs::exists(plugins_ / "fixture"));
  EXPECT_FALSE(fs::exists(root_ / "data" / "plugin-logs" / "fixture.log"));
  auto listed = request(ClientMessage::of(ClientMessageKind::ListPlugins));
  ASSERT_NE(listed.get<sm::Plugins>(), nullptr);
  EXPECT_TRUE(listed.get<sm::Plugins>()->plugins.empty());
}

// Plugins of one account share its rights; each program is still kept out of the other
// plugins' folders while it keeps its own and the rest of the machine.
TEST_F(PluginInstall, APluginCannotReadAnotherPluginsFolderOfTheSameAccount) {
  const fs::path other = plugins_ / "other" / "data" / "secret.txt";
  const fs::path own = plugins_ / "fixture" / "data" / "mine.txt";
  // The command reads three files in one run: another plugin's, its own and one of the machine.
  // The two that succeed show that the program can read at all, so the refusal is not a general
  // failure.
  write_manifest("1.0", "[[commands]]\nid = \"peek\"\ntitle = \"Peek\"\ncontext = \"global\"\n"
                        "run = [\"bin/plugin_fixture\", \"command\", \"--read\", \"" + other.string() +
                        "\", \"--read\", \"" + own.string() + "\", \"--read\", \"/etc/hostname\"]\n");
  // Under root the repository now belongs to the plugin account, and git would refuse to work in
  // it without the safe.directory setting.
  sh("cd " + repo_.string() + " && git -c safe.directory='*' commit -qam peek");
  inspect_and_save();
  reconcile();
  ASSERT_EQ(status().state, PluginInstallState::Ready) << status().error.value_or("");
  // "other" is only a folder next to the plugin's, not an installed plugin. It is made after the
  // reconcile pass, so that pass does not see it.
  fs::create_directories(other.parent_path());
  std::ofstream(other) << "theirs";
  std::ofstream(own) << "mine";
  // Both files go to the same account, so ordinary file ownership would allow both reads and
  // cannot explain the refusal.
  if (account_) sh(std::string("chown -R ") + kPluginAccount + " " + (plugins_ / "other").string() + " " + own.string());
  auto ran = request(ClientMessage::make(cm::RunPluginCommand{"fixture", "peek", std::nullopt, {}}));
  const auto* finished = ran.get<sm::PluginCommandFinished>();
  ASSERT_NE(finished, nullptr) << ran.name();
  EXPECT_NE(finished->output.find("read " + other.string() + ": Permission denied"), std::string::npos) << finished->output;
  EXPECT_NE(finished->output.find("read " + own.string() + ": ok"), std::string::npos) << finished->output;
  EXPECT_NE(finished->output.find("read /etc/hostname: ok"), std::string::npos) << finished->output;
}

TEST_F(PluginInstall, AManifestThatDiffersFromTheApprovedOneIsRefused) {
  PluginRecord record = inspect_and_save();
  ASSERT_TRUE(record.commit);
  // Approved: a manifest that says another version than the one at the pinned commit.
  record.manifest.version = "9.9";
  // The hash is computed again so that the save accepts the changed manifest. The difference can
  // then show only at the install, when the checkout's own manifest says 1.0 and the approved one
  // 9.9.
  record.manifest_hash = small_operations::plugin_manifest_hash(record.manifest);
  ASSERT_NE(request(ClientMessage::make(cm::SavePlugin{record})).get<sm::PluginSaved>(), nullptr);
  reconcile();
  EXPECT_EQ(status().state, PluginInstallState::Failed);
  EXPECT_EQ(status().error, std::string(kManifestDiffers));
  // A plugin that failed to install gives the reason on use, not just a message that it is
  // unavailable.
  auto view = request(ClientMessage::make(cm::RenderPluginView{"fixture", "main", std::nullopt, {}}));
  ASSERT_NE(view.get<sm::PluginError>(), nullptr);
  EXPECT_EQ(view.get<sm::PluginError>()->message, "plugin 'fixture' failed to install here: " + std::string(kManifestDiffers));

  // A record whose hash does not match its manifest is not stored at all.
  record.manifest_hash = "sha256:" + std::string(64, '0');
  // The save compares the hash with the manifest itself, so this is refused without any reconcile
  // pass.
  auto refused = request(ClientMessage::make(cm::SavePlugin{record}));
  ASSERT_NE(refused.get<sm::PluginError>(), nullptr);
  EXPECT_EQ(refused.get<sm::PluginError>()->message, "manifest_hash does not match the manifest");
}

TEST_F(PluginInstall, AnUnknownReferenceLeavesNoScratchClone) {
  auto inspected = request(ClientMessage::make(
      cm::InspectPlugin{PluginSource{PluginSource::Git{"file://" + repo_.string()}}, "no-such-branch", std::nullopt}));
  ASSERT_NE(inspected.get<sm::PluginError>(), nullptr);
  EXPECT_EQ(inspected.get<sm::PluginError>()->message, "'no-such-branch' is not a branch, tag or commit of this repository");
  // The repository is valid and only the reference is unknown, so this covers the clean-up after a
  // failure and not only after a success.
  for (const auto& entry : fs::directory_iterator(plugins_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".inspect-")) << entry.path();
  // git would read an address that begins with "-" as an option, so it has to be refused as a URL.
  auto dash = request(ClientMessage::make(
      cm::InspectPlugin{PluginSource{PluginSource::Git{"-uhttps://x"}}, std::nullopt, std::nullopt}));
  ASSERT_NE(dash.get<sm::PluginError>(), nullptr);
  EXPECT_EQ(dash.get<sm::PluginError>()->message, "invalid git URL");
}

TEST_F(PluginInstall, HooksBeyondFourInFlightAreDropped) {
  inspect_and_save();
  reconcile();
  ASSERT_EQ(status().state, PluginInstallState::Ready);
  asio::io_context io;
  const server_message::AgentIdle idle{.session_id = Uuid::v4(), .working_dir = "/tmp", .detail = "done"};
  auto [event, data] = agent_idle_event(idle);
  // The agent.idle hook sleeps 2 s, so the first four are still running when the fifth comes. It
  // is dropped and not queued: 4 runs and 1 dropped make the 5 events.
  for (int i = 0; i < 5; ++i) emit_plugin_event(registry_, io.get_executor(), event, data);
  // Returns when the hooks in flight have ended, so the counters below are final.
  io.run();
  EXPECT_EQ(status().hook_runs, 4u);
  EXPECT_EQ(status().hook_dropped, 1u);
  // A dropped event is counted apart and is not a failure.
  EXPECT_EQ(status().hook_failures, 0u);
  const std::string requests = slurp(plugins_ / "fixture" / "data" / "requests.log");
  EXPECT_NE(requests.find(R"("event":"agent.idle")"), std::string::npos) << requests;
  EXPECT_NE(requests.find(R"("type":"event")"), std::string::npos);
}

TEST_F(PluginInstall, AFailingHookIsCountedAndLogged) {
  inspect_and_save();
  reconcile();
  ASSERT_EQ(status().state, PluginInstallState::Ready);
  asio::io_context io;
  // The missing exit code must reach the hook as null rather than being left out; the last check
  // looks for that.
  auto [event, data] = session_exited_event(Uuid::v4(), std::nullopt);
  emit_plugin_event(registry_, io.get_executor(), event, data);
  io.run();
  EXPECT_EQ(status().hook_runs, 1u);
  // A failed hook counts as a run and as a failure.
  EXPECT_EQ(status().hook_failures, 1u);
  const std::string log = slurp(root_ / "data" / "plugin-logs" / "fixture.log");
  // One failure leaves two lines: the program's stderr as it came, then the verdict on the run,
  // which repeats that text.
  EXPECT_NE(log.find("[hook session.exited] bad\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[hook session.exited] hook session.exited failed: bad\n"), std::string::npos) << log;
  const std::string requests = slurp(plugins_ / "fixture" / "data" / "requests.log");
  EXPECT_NE(requests.find(R"("data":{"exit_code":null,"session_id":")"), std::string::npos) << requests;
}

TEST_F(PluginInstall, TimeConnectorsAnswerJsonOrNameTheirFailure) {
  inspect_and_save();
  reconcile();
  ASSERT_EQ(status().state, PluginInstallState::Ready);
  // The request names another plugin on purpose. The call must replace that value with the real
  // one, as the check of the logged request shows.
  auto request = *json::parse(R"({"op":"search_tasks","plugin":"someone-else","query":"x"})");
  // Named: the call is a coroutine that reads them by reference.
  const std::string plugin = "fixture", good = "t", failing = "bad", unknown = "nope";
  auto found = run_on_loop([&] { return call_time_connector(*registry_, plugin, good, request, std::chrono::seconds(60)); });
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(found->is_array());
  const std::string requests = slurp(plugins_ / "fixture" / "data" / "requests.log");
  // "connector" and "node_id" were added by the call, "plugin" was overwritten, and "op" and
  // "query" passed through unchanged.
  EXPECT_NE(requests.find(R"(connector {"connector":"t","node_id":")" + node_.to_string() +
                          R"(","op":"search_tasks","plugin":"fixture","query":"x"})"),
            std::string::npos)
      << requests;
  // This connector replies with bad.json and exits with 1. The message takes the error from the
  // reply, which says more than an exit code.
  auto bad = run_on_loop([&] { return call_time_connector(*registry_, plugin, failing, request, std::chrono::seconds(60)); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "time connector bad: the task is closed");
  // An unknown connector is found before any program starts, and the message names the plugin and
  // the connector.
  auto missing = run_on_loop([&] { return call_time_connector(*registry_, plugin, unknown, request, std::chrono::seconds(60)); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "plugin 'fixture' has no time connector 'nope'");
}

TEST_F(PluginInstall, ASessionCommandIsALaunchAndTheMcpServerGoesToItsAccount) {
  inspect_and_save();
  reconcile();
  ASSERT_EQ(status().state, PluginInstallState::Ready);
  auto reply = request(ClientMessage::make(cm::RunPluginCommand{"fixture", "shell", std::nullopt, {}}));
  const auto* done = reply.get<sm::PluginCommandFinished>();
  ASSERT_NE(done, nullptr) << reply.name();
  // A command in session mode does not run here: it has no exit code and no output, only the
  // launch with which a session is to be started.
  EXPECT_FALSE(done->exit_code);
  EXPECT_EQ(done->output, "");
  ASSERT_TRUE(done->launch);
  const auto& args = done->launch->arguments;
  // Five is the least that makes the fixed positions below distinct. The arguments start with the
  // subcommand and end with the program and its own argument; the options lie between them.
  ASSERT_GE(args.size(), 5u);
  EXPECT_EQ(args[0], "internal");
  EXPECT_EQ(args[1], "plugin-exec");
  // The path is made absolute from the checkout folder, so the launch does not depend on the
  // session's working directory.
  EXPECT_EQ(args[args.size() - 2], (fs::path(*status().dir) / "bin/plugin_fixture").string());
  EXPECT_EQ(args.back(), "shell");
  // One argument to a line, so that an option and its value can be matched as direct neighbours.
  const std::string joined = [&] {
    std::string out;
    for (const auto& a : args) out += a + "\n";
    return out;
  }();
  EXPECT_NE(joined.find("--env\nWENDRO_PLUGIN_REQUEST={\"command\":\"shell\""), std::string::npos) << joined;
  EXPECT_EQ(done->launch->name, "Shell");
  // Empty on both sides when the tests do not run as root.
  EXPECT_EQ(done->launch->run_as_user, account_);
  // A run would have added a line starting with "shell " to the log, so its absence shows that
  // only a launch was prepared.
  EXPECT_EQ(slurp(plugins_ / "fixture" / "data" / "requests.log").find("shell "), std::string::npos) << "nothing ran on the node";

  if (!account_) GTEST_SKIP() << "the MCP servers of an account need a run-as account";
  std::string upper = *account_;
  // The account is asked for in capitals to show that its name is matched without regard to letter
  // case. The cast to unsigned char is needed because toupper is undefined for negative values.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto servers = registry_->plugin_mcp_servers_for_account(upper);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].name, "wendro-plugin-fixture");
  EXPECT_EQ(servers[0].args, std::vector<std::string>{"mcp"});
  EXPECT_EQ(servers[0].env.at("K"), "v");
  // The manifest's env sets this variable to "spoofed" and K to "v": K passes through, while the
  // name of the plugin cannot be changed that way.
  EXPECT_EQ(servers[0].env.at("WENDRO_PLUGIN_ID"), "fixture") << "the plugin's own variables win";
}

TEST_F(PluginInstall, AProgramThatNeverReturnsEndsAtItsLimitAndIsLogged) {
  inspect_and_save();
  reconcile();
  // call_plugin is used directly here, so the plugin has to be looked up first, and the time limit
  // can be chosen by the test.
  auto plugin = registry_->get_enabled_plugin("fixture");
  ASSERT_TRUE(plugin) << plugin.error().message();
  // Named variables, because the coroutine may hold references to them while it runs. The program
  // would sleep 30 s, so only the limit of 1 s can end it in time.
  const std::vector<std::string> run{"bin/plugin_fixture", "hook", "--sleep", "30"};
  const std::string label = "hook agent.idle";
  const json::Value request;
  auto ran = run_on_loop([&] { return call_plugin(*registry_, *plugin, run, label, request, std::chrono::seconds(1)); });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "hook agent.idle: timed out after 1 s");
  // The time-out goes into the plugin's log too, under the label given to the call.
  EXPECT_NE(slurp(root_ / "data" / "plugin-logs" / "fixture.log").find("[hook agent.idle] timed out after 1 s\n"),
            std::string::npos);
}

TEST_F(PluginInstall, ANewPinnedCommitReplacesTheOldCheckoutAndKeepsTheData) {
  const PluginRecord first = inspect_and_save();
  reconcile();
  ASSERT_EQ(status().state, PluginInstallState::Ready);
  // Data is written between the two installs, so that the last check can tell a kept folder from a
  // new one.
  fs::create_directories(plugins_ / "fixture" / "data");
  { std::ofstream(plugins_ / "fixture" / "data" / "kept") << "x"; }
  // The new version changes the manifest, which gives the commit something to hold and the record
  // another hash.
  write_manifest("1.1");
  // Under root the commit leaves new files owned by root, so the repository is handed to the
  // account again before it is cloned.
  sh("cd " + repo_.string() + " && git -c safe.directory='*' -c user.name=t -c user.email=t@t commit -qam second" +
     (account_ ? " && chown -R " + std::string(kPluginAccount) + " ." : std::string()));
  // Inspects main again, which now points to the second commit, and saves the result under the
  // same id, so it replaces the first record.
  const PluginRecord second = inspect_and_save();
  ASSERT_TRUE(first.commit && second.commit);
  ASSERT_NE(*first.commit, *second.commit);
  reconcile();
  EXPECT_EQ(status().state, PluginInstallState::Ready) << status().error.value_or("");
  // The status must name the new commit: Ready alone could still describe the first install.
  EXPECT_EQ(status().commit, second.commit);
  EXPECT_TRUE(fs::exists(plugins_ / "fixture" / *second.commit / "wendro-plugin.toml"));
  // The old checkout goes, while the data folder lies beside the checkouts and is not touched by
  // the change.
  EXPECT_FALSE(fs::exists(plugins_ / "fixture" / *first.commit));
  EXPECT_TRUE(fs::exists(plugins_ / "fixture" / "data" / "kept"));
}

}  // namespace
}  // namespace wendro::daemon::plugins
