// Time tracking through a live daemon: timers and entries, the Toggl import against the loopback
// stand-in (its exact query and Basic header, its refusals, and the token kept out of the log),
// and a plugin's time connector that is sent the entries, pulls one back and logs the run.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "util/base64.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/process/process.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;
namespace fs = std::filesystem;

// The client program is built in a directory beside the tests' one, hence the step up.
const fs::path kWendro = fs::path(WENDRO_TEST_BINARY_DIR) / ".." / "client" / "wendro";
const fs::path kFakeToggl = fs::path(WENDRO_TEST_BINARY_DIR) / "fixtures" / "fake_toggl";
// Used only when the tests run as root; the account is created in SetUp if it is missing and
// deleted in TearDown.
constexpr const char* kPluginAccount = "wendro-plugin-time";
// A distinctive text, because the import test later searches the whole daemon log for it.
constexpr const char* kTogglToken = "tgl-secret-4f2a9c";

// Text that does not parse becomes a default value instead of an error, so a reading loop can pass
// over it.
json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  return v ? std::move(*v) : json::Value();
}
// Gives an empty string when the value is no object, the key is missing or the member is not a
// string. A caller cannot tell these cases from a member that is really empty.
std::string text_of(const json::Value& v, std::string_view key) {
  const auto* m = v.is_object() ? v.find(key) : nullptr;
  return m && m->is_string() ? m->as_string() : std::string();
}

class TimeLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    log_filter_ = "debug";  // the token must not show up at any level
    ::chmod(root_.c_str(), 0755);
    // The mode set just above lets another account enter the test's directory, which matters when
    // plugins run under the account prepared here.
    if (::geteuid() == 0) {
      // Plugins never run as root: the daemon runs them as an account of their own.
      const fs::path home = root_ / "home";
      // `id` tells whether the account exists, so useradd runs only when it does not. -M leaves
      // the home directory uncreated; it is made below. If neither command succeeds the test is
      // skipped rather than failed.
      if (std::system((std::string("id -u ") + kPluginAccount + " >/dev/null 2>&1").c_str()) != 0 &&
          std::system(("useradd -M -N -s /bin/sh -d " + home.string() + " " + kPluginAccount).c_str()) != 0)
        GTEST_SKIP() << "useradd could not create " << kPluginAccount;
      // An account left from another run may still point at that run's directory, so its home is
      // set again each time.
      std::system(("usermod -d " + home.string() + " " + kPluginAccount + " >/dev/null 2>&1").c_str());
      fs::create_directories(home);
      std::system((std::string("chown ") + kPluginAccount + " " + home.string()).c_str());
      // Set only after the account is usable; a skipped set-up therefore leaves no userdel for
      // TearDown.
      account_ = true;
      // This is a top-level key. In TOML a key after a table header belongs to that table, so it
      // must be appended before the `[time_tracking]` section below.
      std::ofstream(config_, std::ios::app) << "default_session_user = \"" << kPluginAccount << "\"\n";
    }
    toggl_ = root_ / "toggl";
    fs::create_directories(toggl_);
    std::ofstream(toggl_ / "token") << kTogglToken;
    // The query in its encoded form: %3A is a colon and %2B a plus sign, so the first date reads
    // 2026-10-01T00:00:00+00:00. A bare plus in a query is commonly read as a space.
    std::ofstream(toggl_ / "query") << "start_date=2026-10-01T00%3A00%3A00%2B00%3A00&end_date=2026-10-02T00%3A00%3A00%2B00%3A00";
    // The trailing & puts the server in the background, so a status of 0 says only that the shell
    // could launch it. The wait for its port file is what shows that it runs.
    ASSERT_EQ(std::system(("\"" + kFakeToggl.string() + "\" \"" + toggl_.string() + "\" >/dev/null 2>&1 &").c_str()), 0);
    // Waiting for the newline, not just for the file, keeps a half-written port number from being
    // read.
    ASSERT_TRUE(wait_for_text(toggl_ / "port", "\n", 10s));
    std::string port = slurp(toggl_ / "port");
    // Removes that newline, which would otherwise end up inside the quoted address in the config.
    port.pop_back();
    std::ofstream(config_, std::ios::app) << "[time_tracking]\ntoggl_api_base = \"http://127.0.0.1:" << port << "/api/v9\"\n";
    start(1);
    // The socket can be opened only once the daemon listens, and its log is where that shows.
    ASSERT_TRUE(wait_for_log(1, "listening: ")) << slurp(stderr_of(1));
    client_ = std::make_unique<WsClient>(port_);
    client_->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"time test"})");
    // The answer to the authentication is taken off the stream here, so that the tests start with
    // their own replies.
    auto result = client_->next_text();
    ASSERT_TRUE(result && result->starts_with(R"({"type":"auth_result")")) << result.value_or("nothing");
  }
  void TearDown() override {
    // The connection is closed before the daemon is stopped. The account goes last, since userdel
    // refuses an account that still has running processes.
    client_.reset();
    DaemonProcess::TearDown();
    if (account_) std::system((std::string("userdel ") + kPluginAccount + " 2>/dev/null").c_str());
  }

  // Sends one request; the replies of `type` (pushes of other types are skipped) until `count`
  // came, or a `time_error`.
  std::vector<json::Value> ask(const std::string& request, std::string_view type, std::size_t count = 1) {
    client_->send_text(request);
    std::vector<json::Value> out;
    // The bound counts messages read, not replies kept, so a steady stream of pushes cannot hold
    // the loop forever.
    for (int i = 0; i < 2000 && out.size() < count; ++i) {  // pushes of other kinds are many
      auto text = client_->next_text(60s);
      // No message within 60 seconds ends the wait, and the caller gets what came so far, possibly
      // nothing.
      if (!text) break;
      json::Value v = parsed(*text);
      const std::string t = text_of(v, "type");
      // An error is kept as well as ending the loop, so a caller expecting another type finds it
      // as the last element and can print it.
      if (t == type || t == "time_error" || t == "error") out.push_back(std::move(v));
      if (t == "time_error" || t == "error") break;
    }
    return out;
  }
  // The first matching reply, or a default value if none came. It may be an error instead of the
  // asked type, which is why callers look for a member or compare the whole text.
  json::Value one(const std::string& request, std::string_view type) {
    auto got = ask(request, type);
    return got.empty() ? json::Value() : std::move(got.front());
  }
  // Meant for requests that must fail. If the request succeeds, its reply is skipped like a push,
  // and the result is an empty string once the stream has been silent for 60 seconds.
  std::string error_of(const std::string& request) { return text_of(one(request, "time_error"), "message"); }

  // Runs the command line client and gives its exit code, or -1 if it could not be started or ran
  // out of time. `out` receives standard output followed by standard error, and stays as it was
  // when the program did not start.
  int wendro(const std::vector<std::string>& args, std::string* out = nullptr) {
    platform::ProcessOptions options;
    options.program = kWendro;
    options.args = args;
    // The environment is built from nothing, so neither the settings nor the home directory of
    // whoever runs the tests can reach the client.
    options.env = platform::Environment::empty();
    const fs::path home = root_ / "client-home";
    options.env.add("HOME", home.string()).add("XDG_CONFIG_HOME", (home / ".config").string());
    options.env.add("WENDRO_HOST", "127.0.0.1").add("WENDRO_PORT", std::to_string(port_)).add("WENDRO_TOKEN", kToken);
    options.env.add("WENDRO_LOG", "warn").add("NO_COLOR", "1").add("PATH", "/usr/bin:/bin");
    auto run = platform::run(options, "", std::chrono::seconds(60));
    if (!run) return -1;
    if (out) *out = run->out + run->err;
    return run->timed_out ? -1 : run->status.code;
  }

  fs::path toggl_;
  bool account_ = false;
  std::unique_ptr<WsClient> client_;
};

TEST_F(TimeLive, TimersAndEntries) {
  const std::string start = R"({"type":"start_timer","description":"write","owner":{"account":"me","team_shared":false}})";
  auto first = ask(start, "time_entry_saved");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_NE(first[0].find("entry"), nullptr) << json::to_compact(first[0]);
  const json::Value timer = *first[0].find("entry");
  const std::string id = text_of(timer, "id");
  // The length of a UUID in its text form, dashes included.
  ASSERT_EQ(id.size(), 36u);
  // A running timer is recognised by the absence of the member, not by a null in it.
  EXPECT_EQ(timer.find("end"), nullptr);

  // A second start for the same account stops the first. The replies and every client's pushed
  // copies arrive interleaved: the stopped first timer and a new one are both among them.
  auto second = ask(start, "time_entry_saved", 4);
  // Four messages are two entries, each as a reply and as a push. A late copy from the first start
  // may be among them; it has the first id and no end, so it fits neither condition below.
  std::optional<json::Value> stopped_copy, started_copy;
  for (const auto& m : second) {
    const json::Value* e = m.find("entry");
    if (!e) continue;
    if (text_of(*e, "id") == id && e->find("end")) stopped_copy = *e;
    if (text_of(*e, "id") != id && !e->find("end")) started_copy = *e;
  }
  ASSERT_TRUE(stopped_copy) << "the first timer was not stopped";
  ASSERT_TRUE(started_copy) << "no new timer";

  // The stopped entry sent back without its end.
  json::Value stopped = *stopped_copy;
  // A reference into the value, so erasing the member changes `stopped` itself, which is then
  // sent.
  auto& members = stopped.as_object();
  std::erase_if(members, [](const json::Member& m) { return m.key == "end"; });
  EXPECT_EQ(error_of(R"({"type":"save_time_entry","entry":)" + json::to_compact(stopped) + "}"),
            "only a running timer can be saved without an end");
  // The id is that of the first timer, which the second start has already ended.
  EXPECT_EQ(error_of(R"({"type":"stop_timer","id":")" + id + R"("})"), "that timer is not running");

  auto data = one(R"({"type":"list_time_data","from":"2000-01-01T00:00:00Z","to":"2100-01-01T00:00:00Z"})", "time_data");
  ASSERT_NE(data.find("entries"), nullptr);
  // Two starts made two entries, and the refused save added none.
  EXPECT_EQ(data.find("entries")->as_array().size(), 2u);
}

TEST_F(TimeLive, TogglImport) {
  const std::string request = std::string(R"({"type":"import_toggl","api_token":")") + kTogglToken +
                              R"(","from":"2026-10-01T00:00:00Z","to":"2026-10-02T00:00:00Z",)"
                              R"("owner":{"account":"me","team_shared":false},)"
                              R"("work_item_account":"11111111-2222-4333-8444-555555555555","work_item_org":"org","connector":"fixture/t"})";
  auto imported = one(request, "toggl_imported");
  // One entry is taken and two are passed over, three in all; the repeated import below must
  // account for the same three.
  EXPECT_EQ(json::to_compact(imported), R"({"type":"toggl_imported","entries":1,"projects":1,"skipped":2})");
  const std::string asked = slurp(toggl_ / "requests.log");
  // The trailing "Basic " ties the authorization scheme to this very request. The dates were sent
  // with Z and must go out as the offset +00:00, encoded.
  EXPECT_NE(asked.find("/api/v9/me/time_entries?start_date=2026-10-01T00%3A00%3A00%2B00%3A00&end_date=2026-10-02T00%3A00%3A00%2B00%3A00 Basic "),
            std::string::npos)
      << asked;

  auto data = one(R"({"type":"list_time_data","from":"2026-10-01T00:00:00Z","to":"2026-10-02T00:00:00Z"})", "time_data");
  ASSERT_NE(data.find("entries"), nullptr);
  ASSERT_EQ(data.find("entries")->as_array().size(), 1u);
  const json::Value& entry = data.find("entries")->as_array()[0];
  // The order is part of the check: the work item comes first, then the connector's task. The
  // connector given as "fixture/t" is split into its two ids.
  EXPECT_EQ(json::to_compact(*entry.find("links")),
            R"([{"kind":"azure_devops","account_id":"11111111-2222-4333-8444-555555555555","org":"org","id":123},)"
            R"({"kind":"connector","plugin_id":"fixture","connector_id":"t","id":"456"}])");
  EXPECT_EQ(json::to_compact(*entry.find("source")), R"({"kind":"toggl","id":1001})");
  ASSERT_EQ(data.find("projects")->as_array().size(), 1u);
  EXPECT_EQ(text_of(data.find("projects")->as_array()[0], "name"), "Docs");
  // The entry must point at the id the project has in the store, not at the number Toggl uses.
  EXPECT_EQ(text_of(entry, "project_id"), text_of(data.find("projects")->as_array()[0], "id"));

  // The entry imported before is now known, so it joins the two that were skipped: 1 + 2 = 3. The
  // project is found again and not counted.
  EXPECT_EQ(json::to_compact(one(request, "toggl_imported")), R"({"type":"toggl_imported","entries":0,"projects":0,"skipped":3})");

  std::ofstream(toggl_ / "mode") << "object";
  EXPECT_TRUE(error_of(request).starts_with("Toggl's time entries are not in the expected shape: "));
  // An empty range is refused before Toggl is asked.
  const std::size_t asked_before = slurp(toggl_ / "requests.log").size();
  // A timestamp in this form has 20 characters; replacing the end with the start makes a range of
  // no length.
  std::string empty = request;
  empty.replace(empty.find("2026-10-02T00:00:00Z"), 20, "2026-10-01T00:00:00Z");
  EXPECT_EQ(error_of(empty), "the range end must be after its start");
  // The request log did not grow by a byte, so the refusal came without a call.
  EXPECT_EQ(slurp(toggl_ / "requests.log").size(), asked_before);
  std::ofstream(toggl_ / "mode") << "401";
  EXPECT_EQ(error_of(request), "Toggl refused the API token (Profile > API token in Toggl)");
  std::ofstream(toggl_ / "mode") << "429";
  EXPECT_EQ(error_of(request), "Toggl's request quota is used up; try again in 17 s");
  // Read after the successful and the refused imports alike, since error paths are where a request
  // is most likely to be logged.
  const std::string log = slurp(stderr_of(1));
  EXPECT_EQ(log.find(kTogglToken), std::string::npos) << "the token reached the daemon's log";
  // The header holds the base64 of "token:api_token", in which a search for the plain token finds
  // nothing, so the encoded form is looked for separately.
  EXPECT_EQ(log.find(base64::encode(std::string(kTogglToken) + ":api_token")), std::string::npos) << "so did its header";
}

TEST_F(TimeLive, AConnectorIsSentTheEntriesAndPullsOneBack) {
  // The plugin is installed from a real git repository, built here from the fixture program and a
  // manifest. Its one connector can both search and pull.
  const fs::path repo = root_ / "repo";
  fs::create_directories(repo / "bin");
  fs::copy_file(fs::path(WENDRO_TEST_BINARY_DIR) / "fixtures" / "plugin_fixture", repo / "bin" / "plugin_fixture");
  std::ofstream(repo / "wendro-plugin.toml")
      << "id = \"fixture\"\nname = \"Fixture\"\nversion = \"1.0\"\naccounts = [\"azure_devops\"]\n"
      << "[[time_connectors]]\nid = \"t\"\nname = \"T\"\nsearch = true\npull = true\nrun = [\"bin/plugin_fixture\", \"connector\"]\n";
  // The author is given on the command line because git refuses to commit when it knows no name
  // and address.
  ASSERT_EQ(std::system(("cd " + repo.string() + " && git init -q -b main && git add -A && git -c user.name=t -c user.email=t@t commit -qm first").c_str()), 0);
  if (account_) std::system((std::string("chown -R ") + kPluginAccount + " " + repo.string()).c_str());
  std::string out;
  ASSERT_EQ(wendro({"plugin", "install", "file://" + repo.string(), "--ref", "main", "--yes"}, &out), 0) << out;
  bool ready = false;
  // Installation goes on after the command returns, so the state is polled, with up to 120 pauses
  // of a quarter second, or 30 seconds of waiting.
  for (int i = 0; i < 120 && !ready; ++i) {
    wendro({"plugin", "status"}, &out);
    ready = out.find("ready") != std::string::npos;
    if (!ready) std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(ready) << out;

  // The plugin's data lies under the home of the account it runs as, or under the daemon's own
  // data directory when there is no separate account.
  const fs::path data = (account_ ? root_ / "home" / ".local" / "share" / "wendro" : root_ / "data") / "plugins" / "fixture" / "data";
  fs::create_directories(data);
  // Inside the connector's 30 days: a day ago, for an hour.
  const Timestamp now = Timestamp::now();
  // The current time is read once, so times built from it stay exact to each other: ago(86400) to
  // ago(82800) is one hour, however long the test takes.
  auto ago = [&](std::int64_t seconds) { return Timestamp(now.seconds() - seconds, 0).to_rfc3339(); };
  std::ofstream(data / "pull.json")
      << R"({"entries":[{"external_id":"remote-1","description":"from there","start":")" << ago(86400)
      << R"(","end":")" << ago(82800) << R"(","project":{"name":"Remote"},"updated_at":")" << ago(82800) << R"("}]})";
  // The files were made by the user running the test, so the plugin's account must be given them
  // before it can write beside them.
  if (account_) std::system((std::string("chown -R ") + kPluginAccount + " " + data.string()).c_str());

  // The connector runs on this node: its id as the node shows it.
  ASSERT_EQ(wendro({"cluster-status"}, &out), 0) << out;
  std::smatch node;
  // The match results point into `out` and copy nothing, so `out` must stay unchanged until the
  // node id has been used in the next request.
  ASSERT_TRUE(std::regex_search(out, node, std::regex("Node ID: +([0-9a-f-]{36})"))) << out;
  auto saved = one(std::string(R"({"type":"save_time_connector","config":{"plugin_id":"fixture","connector_id":"t","enabled":true,)"
                               R"("node_id":")") + node[1].str() + R"(","interval_minutes":0,"lookback_days":30,"updated_at":"2026-01-01T00:00:00Z"}})",
                   "time_connector_saved");
  ASSERT_NE(saved.find("config"), nullptr) << json::to_compact(saved);
  // Being listed as available comes from the installed plugin's manifest; the saved config is a
  // separate list in the same reply.
  auto listed = one(R"({"type":"list_time_connectors"})", "time_connectors");
  EXPECT_NE(json::to_compact(listed).find(R"("available":[{"plugin_id":"fixture","connector_id":"t","name":"T","search":true,"pull":true}])"),
            std::string::npos)
      << json::to_compact(listed);

  // One finished entry of no account, as the connector's account is none.
  const std::string start = ago(7200), end = ago(3600);
  auto entry = one(R"({"type":"save_time_entry","entry":{"id":"22222222-3333-4444-8555-666666666666","description":"here",)"
                   R"("start":")" + start + R"(","end":")" + end + R"(","created_at":")" + start + R"(","updated_at":")" + start + R"("}})",
                   "time_entry_saved");
  ASSERT_NE(entry.find("entry"), nullptr) << json::to_compact(entry);

  // A run pushes the entry (the fixture answers "synced" with an external id) and pulls one back.
  client_->send_text(R"({"type":"sync_time_connector","target":"fixture/t"})");
  bool saved_record = false;
  std::string run;
  // The run's reply and the pushed record travel apart: either may come first.
  for (int i = 0; i < 100 && (run.empty() || !saved_record); ++i) {
    // A run may take long, so its reply gets 120 seconds. Once it is there, only a pushed record
    // can still be missing, and 10 seconds do.
    auto text = client_->next_text(run.empty() ? 120s : 10s);
    if (!text) break;
    if (text->starts_with(R"({"type":"time_sync_saved")") && text->find(R"("external_id":"ext-22222222")") != std::string::npos)
      saved_record = true;
    // An error also fills `run`, so a failed run ends in a comparison that shows its message and
    // not in a timeout.
    if (text->starts_with(R"({"type":"time_sync_run")") || text->starts_with(R"({"type":"time_error")")) run = *text;
  }
  EXPECT_TRUE(saved_record) << "no time_sync_saved for the pushed entry";
  // The pulled entry is counted under `pulled` alone; it is not sent back to the connector in the
  // same run.
  EXPECT_EQ(run, R"({"type":"time_sync_run","target":"fixture/t","summary":{"synced":1,"failed":0,"skipped":0,"pulled":1}})");
  // The fixture's own record of what it was sent, which shows that the daemon really made both
  // kinds of request.
  const std::string requests = slurp(data / "requests.log");
  EXPECT_NE(requests.find(R"("id":"22222222-3333-4444-8555-666666666666")"), std::string::npos) << requests;
  EXPECT_NE(requests.find(R"("type":"sync")"), std::string::npos) << requests;
  EXPECT_NE(requests.find(R"("type":"pull")"), std::string::npos) << requests;

  // The run had an API grant of its own, dead once the run ended, and never logged.
  {
    const std::string env = slurp(data / "env-connector.txt");
    // Reads one variable out of the saved environment, up to the end of its line. The "=" belongs
    // to the search, so WENDRO_PLUGIN_API does not match the longer WENDRO_PLUGIN_API_TOKEN.
    auto value = [&](const std::string& name) {
      const auto at = env.find(name + "=");
      return at == std::string::npos ? std::string() : env.substr(at + name.size() + 1, env.find('\n', at) - at - name.size() - 1);
    };
    const std::string token = value("WENDRO_PLUGIN_API_TOKEN");
    ASSERT_EQ(token.size(), 64u) << env;
    // The fixture is started by hand with the address and token of the finished run, so the daemon
    // sees a well-formed call whose grant has ended.
    platform::ProcessOptions late{.program = repo / "bin" / "plugin_fixture", .args = {"command", "--api", "{}"}};
    late.env = platform::Environment::empty();
    late.env.add("WENDRO_PLUGIN_API", value("WENDRO_PLUGIN_API")).add("WENDRO_PLUGIN_API_TOKEN", token);
    auto ran_late = platform::run(late, "", std::chrono::seconds(30));
    ASSERT_TRUE(ran_late);
    EXPECT_EQ(ran_late->out, "401 {\"error\":\"not a running plugin's token\"}\n");
    EXPECT_EQ(slurp(stderr_of(1)).find(token), std::string::npos) << "the connector's token reached the daemon's log";
  }

  // The range starts two days back to take in the pulled entry, which began a day ago.
  auto listed_data = one(R"({"type":"list_time_data","from":")" + ago(2 * 86400) + R"(","to":"2100-01-01T00:00:00Z"})", "time_data");
  const std::string all = json::to_compact(listed_data);
  EXPECT_NE(all.find(R"("description":"from there")"), std::string::npos) << all;
  EXPECT_NE(all.find(R"("name":"Remote")"), std::string::npos) << all;
  // The entry lasts one hour, so 1.5 is not worked out from its times.
  EXPECT_NE(all.find(R"("status":"synced","external_id":"ext-22222222","hours_synced":1.5)"), std::string::npos) << all;

  auto log = one(R"({"type":"list_time_sync_log","target":"fixture/t","limit":10})", "time_sync_log");
  EXPECT_NE(json::to_compact(log).find(R"("message":"synced 1, failed 0, skipped 0")"), std::string::npos) << json::to_compact(log);
  EXPECT_NE(json::to_compact(log).find(R"("message":"pulled 1")"), std::string::npos);

  auto tasks = one(R"({"type":"search_time_tasks","target":"fixture/t","query":"x","request_id":"q1"})", "time_tasks");
  EXPECT_EQ(json::to_compact(tasks),
            R"({"type":"time_tasks","target":"fixture/t","request_id":"q1","tasks":[{"id":"T-1","title":"First task"}]})");
  EXPECT_EQ(json::to_compact(one(R"({"type":"search_time_tasks","target":"nope","query":"x","request_id":"q2"})", "time_tasks")),
            R"({"type":"time_error","message":"connector nope is not set up","request_id":"q2"})");
  // A search keeps the connector's first 20 tasks; a reply without its task list is malformed.
  auto many = one(R"({"type":"search_time_tasks","target":"fixture/t","query":"many","request_id":"q3"})", "time_tasks");
  const json::Value* found = many.find("tasks");
  ASSERT_TRUE(found && found->is_array()) << json::to_compact(many);
  // The limit must cut the list at its end: the last task kept is number 20, so the first ones
  // stay, in order.
  ASSERT_EQ(found->as_array().size(), 20u);
  EXPECT_EQ(json::to_compact(found->as_array().back()), R"({"id":"T-20","title":"Task"})");
  auto bare = json::to_compact(one(R"({"type":"search_time_tasks","target":"fixture/t","query":"bare","request_id":"q4"})", "time_tasks"));
  EXPECT_TRUE(bare.starts_with(R"({"type":"time_error","message":"the connector's search reply is malformed: )")) << bare;

  // 120 due entries go in three requests of 50, 50 and 20.
  for (int i = 0; i < 120; ++i) {
    // Each entry is ten seconds long and ends where the one made before it starts: 5000 to 4990
    // seconds ago, then 5010 to 5000, up to 6190. None overlaps another, and all are well inside
    // the 30 days.
    const std::string at = ago(5000 + i * 10), to = ago(4990 + i * 10);
    // Every entry needs an id of its own, as saving under a known id would change that entry
    // instead of adding one.
    auto made = one(R"({"type":"save_time_entry","entry":{"id":")" + Uuid::v4().to_string() + R"(","description":"batch",)"
                    R"("start":")" + at + R"(","end":")" + to + R"(","created_at":")" + at + R"(","updated_at":")" + at + R"("}})",
                    "time_entry_saved");
    ASSERT_NE(made.find("entry"), nullptr) << json::to_compact(made);
  }
  auto batch_run = one(R"({"type":"sync_time_connector","target":"fixture/t"})", "time_sync_run");
  // 120 and not 121: the entry sent before has not changed since. The pull file still offers its
  // old entry, which is already here and no newer, hence 0 pulled.
  EXPECT_EQ(json::to_compact(batch_run),
            R"({"type":"time_sync_run","target":"fixture/t","summary":{"synced":120,"failed":0,"skipped":0,"pulled":0}})");
  {
    // The fixture logs one request per line, so the entries of a batch are counted by how often an
    // entry object opens within a line.
    std::vector<std::size_t> items;
    std::istringstream lines(slurp(data / "requests.log"));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(R"("type":"sync")") == std::string::npos) continue;
      std::size_t n = 0;
      for (auto at = line.find(R"("entry":{)"); at != std::string::npos; at = line.find(R"("entry":{)", at + 1)) ++n;
      items.push_back(n);
    }
    ASSERT_GE(items.size(), 3u);
    // Only the last three lines are compared, because the first run left a sync request in the
    // same log.
    EXPECT_EQ(std::vector<std::size_t>(items.end() - 3, items.end()), (std::vector<std::size_t>{50, 50, 20}));
  }

  // An edit wakes the sync loop, which sends the changed entry 30 seconds later on its own.
  auto count_syncs = [&] {
    // The file is read anew at each call, since the fixture keeps adding to it while the test
    // waits.
    const std::string log = slurp(data / "requests.log");
    std::size_t n = 0;
    for (auto at = log.find(R"("type":"sync")"); at != std::string::npos; at = log.find(R"("type":"sync")", at + 1)) ++n;
    return n;
  };
  // Counted before the edit; counting afterwards could already include the request that is waited
  // for.
  const std::size_t before = count_syncs();
  // The id is the one used before, so this changes the entry. Its times stay the same and only the
  // description differs.
  auto edited = one(R"({"type":"save_time_entry","entry":{"id":"22222222-3333-4444-8555-666666666666","description":"here, edited",)"
                    R"("start":")" + start + R"(","end":")" + end + R"(","created_at":")" + start + R"(","updated_at":")" + start + R"("}})",
                    "time_entry_saved");
  ASSERT_NE(edited.find("entry"), nullptr) << json::to_compact(edited);
  // Up to 120 pauses of half a second make 60 seconds, twice the delay of the loop. No sync is
  // asked for in the meantime, so a new request must come from the loop.
  for (int i = 0; i < 120 && count_syncs() == before; ++i) std::this_thread::sleep_for(500ms);
  EXPECT_EQ(count_syncs(), before + 1) << slurp(data / "requests.log");
  EXPECT_NE(slurp(data / "requests.log").find(R"("description":"here, edited")"), std::string::npos);

  // A pull reply that does not read fails the run's answer and is in the connector's log.
  std::ofstream(data / "pull.json", std::ios::trunc) << R"({"entries":"none"})";
  // `entries` is a text where a list belongs, so the file is valid JSON and fails only when the
  // reply is interpreted.
  if (account_) std::system((std::string("chown ") + kPluginAccount + " " + (data / "pull.json").string()).c_str());
  // The successful type is asked for, yet an error reply is returned too, and that is the one
  // expected.
  const std::string failed = json::to_compact(one(R"({"type":"sync_time_connector","target":"fixture/t"})", "time_sync_run"));
  EXPECT_TRUE(failed.starts_with(R"({"type":"time_error","message":"pull failed: )")) << failed;
  auto after = json::to_compact(one(R"({"type":"list_time_sync_log","target":"fixture/t","limit":5})", "time_sync_log"));
  EXPECT_NE(after.find("the connector's pull reply is malformed"), std::string::npos) << after;
}

}  // namespace
}  // namespace wendro::daemon::process_test
