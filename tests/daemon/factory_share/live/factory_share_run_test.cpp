// A shared card's run on the home, started by the partner: B moves the card of A's shared folder
// project to Ready, and A runs it as the share's partner account, in that account's factory
// folder, never as the factory's own account or A's. Needs root (the account is an OS account).

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

// Lets a guest daemon start real work on a home daemon and then reads the evidence the work left
// behind. The fixture prepares an OS account, a git repository it owns and a script for a fake
// agent, and starts both daemons with the share feature on. The test saves an automatic project
// and a card on the home, shares the project, joins from the guest and moves the card there. It
// then polls the home's board until the run ends, and checks the account names and folders the
// agent wrote down and the commits on main. The script, the account's home and the ownership of
// the folders must be in place before the daemons start.
const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"factory share run test"})";
const std::string kAgent = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent";
const std::string kPartner = "wendro-factory-partner";
const std::string kPartnerHome = "/var/tmp/wendro-factory-partner";
const std::string kShareOn = "\n[features]\n\"factory.share\" = true\n";

// Returns the raw status of std::system, which is 0 only when the shell ran and the command
// succeeded; callers compare it with 0 and nothing else.
int sh(const std::string& command) { return std::system(command.c_str()); }

// Collects standard output until the command closes it. A command that could not be started gives
// an empty string, and the exit status is not reported.
std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A value that is not an object also gives "(absent)". run_of() returns such a value while the
// card has no run, and the polling reads fields from it.
std::string field(const json::Value& v, std::string_view key) {
  const json::Value* p = v.is_object() ? v.find(key) : nullptr;
  return p && p->is_string() ? p->as_string() : (p ? json::to_compact(*p) : std::string("(absent)"));
}

// Adds to the base fixture what a run needs beyond a share: a home folder for the account, a place
// where the agent can leave its traces, and the id of the run for the clean-up.
class FactoryShareRun : public DaemonProcess {
 protected:
  // Anything the run's agent must read, enter or write is given to the partner account or opened
  // to it here, as the agent does not work as root.
  void SetUp() override {
    DaemonProcess::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the partner's factory account is an OS account only root can make";
    if (sh("id -u " + kPartner + " >/dev/null 2>&1") != 0 && sh("useradd -M -N -s /bin/sh -d " + kPartnerHome + " " + kPartner) != 0)
      GTEST_SKIP() << "useradd could not create " << kPartner;
    // The account may have been made without a home by the other share tests: its runs need one.
    if (run_output("getent passwd " + kPartner).find(":" + kPartnerHome + ":") == std::string::npos &&
        sh("usermod -d " + kPartnerHome + " " + kPartner) != 0)
      GTEST_SKIP() << "usermod could not give " << kPartner << " a home";
    // The account must own its home to create the run's folder there. root_ is opened for passing
    // through, because the script, the repository and the trace folder all lie below it.
    ASSERT_EQ(sh("mkdir -p " + kPartnerHome + " && chown " + kPartner + " " + kPartnerHome + " && chmod 755 " + root_.string()), 0);
    repo_ = root_ / "repo";
    who_ = root_ / "who";
    script_ = root_ / "agent-script";
    fs::create_directories(who_);
    // The agent appends to files in this folder under the partner account, so that account has to
    // own it.
    ASSERT_EQ(sh("chown " + kPartner + " " + who_.string()), 0);
    // Every turn of the run's agent writes the account it works as, then lands one file.
    std::ofstream(script_) << "* sh id -un >> " << (who_ / "accounts").string() << " && pwd >> " << (who_ / "folders").string()
                           << "\n* sh printf hi > hello.txt && git add hello.txt && git commit -qm 'feat: hello'\n"
                           << "* result Added hello.txt.\\nRisk: T0 one text file\n";
    std::ofstream(config_, std::ios::app) << "\n[env]\nFAKE_AGENT_SCRIPT = \"" << script_.string() << "\"\n"
                                          << "WENDRORUNAS_FAKE_AGENT_SCRIPT = \"" << script_.string() << "\"\n"
                                          << "\n[agents.claude]\nbin = \"" << kAgent << "\"\n"
                                          << kShareOn;
    // The guest needs no agent and no script, only its own port and the share feature: the run
    // happens on the home.
    guest_config_ = root_ / "b" / "config" / "config.toml";
    fs::create_directories(guest_config_.parent_path());
    std::ofstream(guest_config_) << "bind = \"127.0.0.1\"\nport = " << guest_port_.port() << "\ntoken = \"" << kToken << "\"\n"
                                 << kShareOn;
    const std::string git = "git -C " + repo_.string();
    // The change of owner comes last, after root has made the commit, so that the files git wrote
    // belong to the partner account too.
    ASSERT_EQ(sh("mkdir -p " + repo_.string() + " && " + git + " init -q -b main && printf 'read me\\n' > " + repo_.string() +
                 "/README.md && " + git + " add . && " + git + " -c user.name=t -c user.email=t@t commit -qm init && chown -R " +
                 kPartner + " " + repo_.string()),
              0);
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    // The environment variable is set before the daemons start, so that they can inherit it, and
    // TearDown clears it for the tests that follow in this process.
    start(1);
    start(2, guest_config_);
    ASSERT_TRUE(wait_for_log(1, "listening", 60s)) << slurp(stderr_of(1));
    ASSERT_TRUE(wait_for_log(2, "listening", 60s)) << slurp(stderr_of(2));
    home_ = client(port_);
    guest_ = client(guest_port_.port());
  }
  void TearDown() override {
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    DaemonProcess::TearDown();
    // The id has to parse as a UUID before it goes into rm -rf. With an empty id the path would
    // end at .wendro-factory/ and take the folders of all runs with it.
    if (Uuid::parse(run_id_)) sh("rm -rf " + kPartnerHome + "/.wendro-factory/" + run_id_);
  }

  // Connects once and logs in, so it is called only after the daemon's log says it is listening.
  static std::unique_ptr<WsClient> client(unsigned short port) {
    auto c = std::make_unique<WsClient>(port);
    EXPECT_TRUE(c->connected());
    c->send_text(kAuth);
    EXPECT_TRUE(c->next_of_type("auth_result"));
    return c;
  }
  // Takes the next message of the given type as the answer, without comparing request_id, so
  // requests on one client go one after the other. A timeout is recorded as a failure and yields
  // an empty object.
  static json::Value ask(WsClient& c, const std::string& request, std::string_view type) {
    c.send_text(request);
    auto text = c.next_of_type(type, 60s);
    EXPECT_TRUE(text) << "no " << type << " for " << request;
    auto doc = json::parse(text.value_or("{}"));
    return doc ? *doc : json::Value{};
  }
  // Gives outcome and message as one string, for example "ok: Moved", so a failed comparison
  // prints the daemon's own reason.
  static std::string act(WsClient& c, const std::string& request) {
    auto reply = ask(c, request, "factory_action_result");
    return (field(reply, "ok") == "true" ? "ok: " : "refused: ") + field(reply, "message");
  }
  // Returns a copy. Callers keep it in a local variable before they take pointers from find(),
  // which would otherwise point into a destroyed temporary.
  static json::Value board(WsClient& c) {
    auto view = ask(c, R"({"type":"get_factory_board"})", "factory_board");
    const json::Value* b = view.find("board");
    return b ? *b : json::Value{};
  }
  // The card's run as a node's snapshots show it.
  static json::Value run_of(WsClient& c, const std::string& card_id) {
    // Walks the items of every node on the board and returns the first that names the card. An
    // empty Value means that no run has appeared yet, which is normal just after the move.
    const json::Value b = board(c);
    if (const json::Value* nodes = b.find("nodes"); nodes && nodes->is_array())
      for (const auto& node : nodes->as_array())
        if (const auto* items = node.find("items"); items && items->is_array())
          for (const auto& item : items->as_array())
            if (field(item, "card_id") == card_id) return item;
    return json::Value{};
  }

  fs::path guest_config_, repo_, who_, script_;
  PortReservation guest_port_;
  std::unique_ptr<WsClient> home_, guest_;
  // Stays empty until the polling has seen the run; TearDown uses it to find the folder to delete.
  std::string run_id_;
};

// After the move to Ready the test sends no request that starts, approves or merges anything, so
// the whole run has to follow from that one move by the guest.
TEST_F(FactoryShareRun, ACardThePartnerMovesToReadyRunsOnTheHomeAsThePartnerAccount) {
  const json::Value home_board = board(*home_);
  const json::Value* nodes = home_board.find("nodes");
  ASSERT_TRUE(nodes && nodes->is_array() && !nodes->as_array().empty());
  const auto node_id = Uuid::parse(field(nodes->as_array()[0], "node_id"));
  ASSERT_TRUE(node_id);
  FactoryProject project;
  project.id = Uuid::v4();
  project.name = "Shared work";
  // The folder is on the home, so the source carries the id of the first node on the home's own
  // board.
  project.source.v = FactoryProjectSource::Folder{*node_id, repo_.string(), std::nullopt};
  project.delivery.v = FactoryDelivery::LocalBranch{"main"};
  // Automatic, because the move to Ready has to be enough to set off the run.
  project.autonomy = FactoryAutonomy::Auto;
  project.runner.run_as_user = kPartner;
  project.runner.ops_user = kPartner;
  project.wip_limit = 1;
  project.weight = 1;
  // The agent's scripted result rates its change as T0, and auto_merge_t0 is on; together they let
  // the run end as merged with no approval from the test.
  project.factory_toml = "setup = \"true\"\ncheck = \"true\"\ntriage = false\nauto_merge_t0 = true\n";
  ASSERT_EQ(act(*home_, R"({"type":"save_factory_project","request_id":"p","project":)" + rec::to_json(project) + "}"), "ok: Saved");
  FactoryCard card;
  card.id = Uuid::v4();
  card.project_id = card.board_id = project.id;
  card.title = "Add hello.txt";
  card.body = "Add hello.txt.";
  card.author.v = FactoryCardAuthor::Owner{};
  ASSERT_EQ(act(*home_, R"({"type":"save_factory_card","request_id":"c","card":)" + rec::to_json(card) + "}"), "ok: Saved");
  auto created = ask(*home_,
                     R"({"type":"create_factory_share","request_id":"s","name":"Shared","label":"Home A","account_ids":[],)"
                     R"("project_ids":[")" + project.id.to_string() + R"("],"partner_users":[")" + kPartner + R"("]})",
                     "factory_share_created");
  const std::string link = field(created, "link");
  ASSERT_EQ(act(*guest_, R"({"type":"accept_factory_share","request_id":"j","label":"Partner B","link":")" + link + R"("})"),
            "ok: Joined Shared from Home A");
  // The move below is sent to the guest, so the card must have reached the guest's board first.
  ASSERT_TRUE(test_support::eventually(
      [&] {
        const json::Value b = board(*guest_);
        const json::Value* cards = b.find("cards");
        return cards && cards->is_array() && json::to_compact(*cards).find(card.id.to_string()) != std::string::npos;
      },
      60s, "the card on B's board"))
      << slurp(stderr_of(2));

  ASSERT_EQ(act(*guest_, R"({"type":"move_factory_card","request_id":"m","card_id":")" + card.id.to_string() +
                             R"(","column":"ready","rank":""})"),
            "ok: Moved");
  // Declared outside the polling so that its last state can be printed on a timeout and checked
  // afterwards.
  json::Value run;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        run = run_of(*home_, card.id.to_string());
        if (run.is_object()) run_id_ = field(run, "id");  // its clone goes at the end, whatever happens
        // A failed run also ends the wait, so the test reports it at once instead of using up the
        // 120 seconds; the next assertion tells the two ends apart.
        return field(run, "state") == "merged" || field(run, "state") == "failed";
      },
      120s, "the run's end on A", [&] { return json::to_compact(run); }))
      << slurp(stderr_of(1)).substr(0, 20000);
  ASSERT_EQ(field(run, "state"), "merged") << json::to_compact(run) << "\n" << slurp(stderr_of(1)).substr(0, 20000);
  const std::string accounts = slurp(who_ / "accounts");
  // Checked before the loop, which would pass without comparing anything if the file were empty.
  ASSERT_FALSE(accounts.empty()) << "the run's agent never worked";
  // Compares line by line. For "wendro-factory-partner\nroot\n" the first line is 0 to 22 and
  // passes; at then becomes 23, the next newline is at 27, and "root" fails.
  for (std::size_t at = 0, end; (end = accounts.find('\n', at)) != std::string::npos; at = end + 1)
    EXPECT_EQ(accounts.substr(at, end - at), kPartner) << accounts;
  // The agent's working folder must lie in the partner account's home, and not in the shared
  // repository itself.
  EXPECT_TRUE(slurp(who_ / "folders").starts_with(kPartnerHome + "/.wendro-factory/")) << slurp(who_ / "folders");
  // The test runs as root while the repository belongs to the partner, and git refuses a
  // repository of another owner unless safe.directory allows it. The log lists the newest commit
  // first, and the exact match also rules out an extra merge commit.
  EXPECT_EQ(run_output("git -c 'safe.directory=*' -C " + repo_.string() + " log --format=%s main"), "feat: hello\ninit\n");
}

}  // namespace
}  // namespace wendro::daemon::process_test
