// A factory share between two real daemons on loopback ports, each a node of its own: A shares
// a folder project, B joins with the invite link and follows the project on its board, moves
// its card on A and is refused what stays with A; a partner's credential reaches nothing else
// on A; five wrong codes spend an invite; and A's stop ends the share on B.

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/factory/share_link.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "util/crypto/hash.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/pairing/pairing_secret.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

// Runs two daemons as separate processes and plays both sides of a share over WebSocket: JSON
// requests go out, and the replies' text is compared. The fixture starts process 1 as the home and
// process 2 as the guest, each with the feature switched on, and logs one client in to each.
// Changes go through act(), which folds a reply into one string, while the board and share readers
// fetch a fresh view on each call so they can be polled. The order is fixed: the project is saved
// on the home, the share made from it yields the link, and the guest joins with that link. Effects
// that have to cross between the nodes are waited for, on a board, in a share list or in a
// daemon's log.
const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"factory share test"})";
const std::string kPartner = "wendro-factory-partner";

// A string comes back without quotes and anything else as compact JSON, so a boolean compares as
// "true" and a JSON null as "null", while a missing key reads "(absent)". Comparisons in the tests
// rely on null and missing staying distinct.
std::string field(const json::Value& v, std::string_view key) {
  const json::Value* p = v.find(key);
  return p && p->is_string() ? p->as_string() : (p ? json::to_compact(*p) : std::string("(absent)"));
}

// Every text the files below `dir` hold, for a scan of what the store keeps.
std::string all_bytes_below(const fs::path& dir) {
  std::string out;
  // Only regular files are read: the walk also yields directories, which have no text to slurp.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out += slurp(e.path());
  return out;
}

// The home uses the config, port and data folder of DaemonProcess; the guest gets its own config
// and port, with its files under root_/b, so the two share no state on disk.
class FactoryShareLive : public DaemonProcess {
 protected:
  // Both configs and the repository must be ready before start(). A skip or a failed ASSERT_ in
  // here leaves SetUp at once, and gtest then does not run the test body.
  void SetUp() override {
    DaemonProcess::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the partner's factory account is created with useradd";
    // id exits with 0 when the account exists, so useradd runs only when it is missing. The
    // account is left in place afterwards, and later tests find it here.
    if (std::system(("id -u " + kPartner + " >/dev/null 2>&1").c_str()) != 0 &&
        std::system(("useradd -M -N -s /bin/sh -d /nonexistent " + kPartner).c_str()) != 0)
      GTEST_SKIP() << "useradd could not create " << kPartner;
    // The leading newline puts the table header on a line of its own, whatever the config before
    // it ends with.
    const std::string share_on = "\n[features]\n\"factory.share\" = true\n";
    // Opened in append mode to keep what the base fixture wrote. The stream is a temporary, so it
    // is flushed and closed at the end of the statement, before a daemon reads the file.
    std::ofstream(config_, std::ios::app) << share_on;
    guest_config_ = root_ / "b" / "config" / "config.toml";
    fs::create_directories(guest_config_.parent_path());
    // The guest has the same token as the home, which is why the one kAuth message logs in to
    // either.
    std::ofstream(guest_config_) << "bind = \"127.0.0.1\"\nport = " << guest_port_.port() << "\ntoken = \"" << kToken << "\"\n"
                                 << share_on;
    repo_ = root_ / "repo";
    fs::create_directories(repo_);
    // The project delivers to the branch main, and a fresh init has no commit on it yet; the empty
    // commit makes the branch exist. The identity is passed with -c so that the commit works on a
    // machine with no git user set.
    ASSERT_EQ(std::system(("git -C " + repo_.string() + " init -q -b main && git -C " + repo_.string() +
                           " -c user.name=t -c user.email=t@t commit -q --allow-empty -m init")
                              .c_str()),
              0);
    // The numbers 1 and 2 name the processes from here on: wait_for_log and stderr_of take 1 for
    // the home and 2 for the guest.
    home_pid_ = start(1);
    guest_pid_ = start(2, guest_config_);
    // client() makes a single attempt to connect, so both ports have to be open before it is
    // called.
    ASSERT_TRUE(wait_for_log(1, "listening", 60s)) << slurp(stderr_of(1));
    ASSERT_TRUE(wait_for_log(2, "listening", 60s)) << slurp(stderr_of(2));
    home_ = client(port_);
    guest_ = client(guest_port_.port());
  }

  // Logs in before handing the client out, so callers can send requests straight away. It uses
  // EXPECT_ because ASSERT_ returns without a value and does not compile in a function that
  // returns one.
  std::unique_ptr<WsClient> client(unsigned short port) {
    auto c = std::make_unique<WsClient>(port);
    EXPECT_TRUE(c->connected());
    c->send_text(kAuth);
    EXPECT_TRUE(c->next_of_type("auth_result"));
    return c;
  }

  // Sends the request and takes the next message of the given type, for at most 60 seconds.
  // Replies are matched by type and not by request_id, so a client should have one such request
  // open at a time. With no reply the failure is recorded and "{}" is parsed instead, which gives
  // the caller an empty object rather than a crash.
  static json::Value ask(WsClient& c, const std::string& request, std::string_view type) {
    c.send_text(request);
    auto text = c.next_of_type(type, 60s);
    EXPECT_TRUE(text) << "no " << type << " for " << request;
    auto doc = json::parse(text.value_or("{}"));
    return doc ? *doc : json::Value{};
  }
  // Joins outcome and message so that one comparison checks both: ok true with the message "Saved"
  // gives "ok: Saved". A reply without an ok field counts as refused.
  static std::string act(WsClient& c, const std::string& request) {
    auto reply = ask(c, request, "factory_action_result");
    return (field(reply, "ok") == "true" ? "ok: " : "refused: ") + field(reply, "message");
  }

  // The card's column on a node's board, or "(absent)".
  static std::string column_on_board(WsClient& c, const std::string& card_id) {
    // The board is asked for anew on each call, so this can be polled. A card still listed but
    // marked removed is passed over and reads as "(absent)", like one that is not there.
    auto view = ask(c, R"({"type":"get_factory_board"})", "factory_board");
    const json::Value* cards = view.find("board") ? view.find("board")->find("cards") : nullptr;
    if (cards && cards->is_array())
      for (const auto& card : cards->as_array())
        if (field(card, "id") == card_id && field(card, "removed") != "true") return field(card, "column");
    return "(absent)";
  }

  // The home label under which a node's board shows the project, or "(absent)".
  static std::string shared_from_on_board(WsClient& c, const std::string& project_id) {
    // Keeps three cases apart: a project with a shared_from object gives its home label, one
    // without it gives "(not shared)", and one that is missing or marked removed gives "(absent)".
    // The test waits for the first after the join and for the last after the stop.
    auto view = ask(c, R"({"type":"get_factory_board"})", "factory_board");
    const json::Value* projects = view.find("board") ? view.find("board")->find("projects") : nullptr;
    if (projects && projects->is_array())
      for (const auto& p : projects->as_array())
        if (field(p, "id") == project_id && field(p, "removed") != "true") {
          const json::Value* from = p.find("shared_from");
          return from && from->is_object() ? field(*from, "home_label") : "(not shared)";
        }
    return "(absent)";
  }

  // A test here makes a single share, so the front of the list is the one meant. An empty Value
  // stands for no share.
  static json::Value first_share(WsClient& c) {
    auto list = ask(c, R"({"type":"list_factory_shares"})", "factory_shares");
    const json::Value* shares = list.find("shares");
    if (!shares || !shares->is_array() || shares->as_array().empty()) return json::Value{};
    return shares->as_array().front();
  }

  // Saves a project on the home that points at repo_ and returns the record, whose id and name the
  // tests compare with later. It has to run before create_share, which refers to the project by
  // id.
  FactoryProject saved_project() {
    // The folder is on this node: its id is the one its board's snapshot carries.
    const json::Value view = ask(*home_, R"({"type":"get_factory_board"})", "factory_board");
    const json::Value* nodes = view.find("board") ? view.find("board")->find("nodes") : nullptr;
    const auto node_id = Uuid::parse(nodes && nodes->is_array() && !nodes->as_array().empty() ? field(nodes->as_array()[0], "node_id") : "");
    EXPECT_TRUE(node_id);
    FactoryProject p;
    // The id is chosen here and sent along, so the test can look for the project on both boards
    // without reading it from a reply.
    p.id = Uuid::v4();
    p.name = "Shared work";
    p.source.v = FactoryProjectSource::Folder{node_id.value_or(Uuid{}), repo_.string(), std::nullopt};
    p.delivery.v = FactoryDelivery::LocalBranch{"main"};
    p.autonomy = FactoryAutonomy::Manual;
    // The same account that create_share names in partner_users.
    p.runner.run_as_user = kPartner;
    p.wip_limit = 1;
    p.weight = 1;
    p.factory_toml = "check = \"true\"\n";
    // The record is already JSON and is spliced in as an object, without quotes around it.
    EXPECT_EQ(act(*home_, R"({"type":"save_factory_project","request_id":"p","project":)" + rec::to_json(p) + "}"), "ok: Saved");
    return p;
  }

  // The answer is a factory_share_created message and not an action result, so this goes through
  // ask(). The label "Home A" given here is what the guest's join reply, board and refusals show
  // later.
  std::string create_share(const FactoryProject& p) {
    auto created = ask(*home_,
                       R"({"type":"create_factory_share","request_id":"s","name":"Shared","label":"Home A","account_ids":[],)"
                       R"("project_ids":[")" + p.id.to_string() + R"("],"partner_users":[")" + kPartner + R"("]})",
                       "factory_share_created");
    return field(created, "link");
  }

  fs::path guest_config_;
  PortReservation guest_port_;
  fs::path repo_;
  std::unique_ptr<WsClient> home_, guest_;
  // Kept so that the tests can signal and reap the daemons. They hold -1 until SetUp has started
  // them, and no test body runs without that; this matters because kill(-1, ...) signals every
  // process the caller may signal.
  pid_t home_pid_ = -1, guest_pid_ = -1;
};

// The steps build on each other: the link yields the code and the share's id, the join puts the
// credential in the guest's store, and that credential then logs in to the home directly. Stopping
// the share comes last because the earlier steps need it live.
TEST_F(FactoryShareLive, APartnersNodeJoinsFollowsAndDrivesASharedProjectUntilTheHomeStopsIt) {
  const FactoryProject project = saved_project();
  FactoryCard card;
  card.id = Uuid::v4();
  card.project_id = project.id;
  // The project's own id serves as the board's id.
  card.board_id = project.id;
  card.title = "Shared card";
  card.author.v = FactoryCardAuthor::Owner{};
  // Only the outcome is checked here, so the first three characters are enough whatever the
  // message says.
  ASSERT_EQ(act(*home_, R"({"type":"save_factory_card","request_id":"c","card":)" + rec::to_json(card) + "}").substr(0, 3), "ok:");

  // 1. The invite link, once; the home's store keeps only digests of its code and credential.
  const std::string link = create_share(project);
  ASSERT_TRUE(link.starts_with("wendro://factory-share?")) << link;
  auto parsed = parse_share_link(link);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  // The link carries the code in groups with dashes, while the home's digest is taken over the
  // normalized form; both the scan and the hash below need that form.
  const std::string code = pairing::normalize_pairing_code(parsed->invite_code).value();
  const std::string share_id = parsed->share_id.to_string();

  // 2. B joins and follows the project.
  EXPECT_EQ(act(*guest_, R"({"type":"accept_factory_share","request_id":"j","label":"Partner B","link":")" + link + R"("})"),
            "ok: Joined Shared from Home A");
  // The reply to the join does not say that the lasting link is up, so the guest's own share list
  // is polled for it.
  ASSERT_TRUE(test_support::eventually([&] { return field(first_share(*guest_), "connected") == "true"; }, 60s, "B connected"))
      << slurp(stderr_of(2));
  EXPECT_EQ(field(first_share(*guest_), "role"), "guest");
  ASSERT_TRUE(test_support::eventually([&] { return shared_from_on_board(*guest_, project.id.to_string()) == "Home A"; }, 30s,
                                       "the project on B's board"));
  // Read after the join, when both the invite code and the credential have been used on the home.
  const std::string home_store = all_bytes_below(data_dir());
  EXPECT_EQ(home_store.find(code), std::string::npos) << "the invite code in clear";
  // Finding the digest also shows that the scan read the right files: the check for the clear code
  // alone would pass on an empty folder.
  EXPECT_NE(home_store.find(crypto::sha256_hex(crypto::as_bytes(code))), std::string::npos);
  std::smatch found;
  const std::string guest_store = all_bytes_below(root_ / "b" / "data");
  // The credential is recognised by its shape in the guest's store: the prefix, 36 characters of
  // lower-case hex and dashes, then 64 hex digits. The match refers into guest_store, so that
  // string must be a named variable that outlives it.
  ASSERT_TRUE(std::regex_search(guest_store, found, std::regex("wfs1\\.[0-9a-f-]{36}\\.[0-9a-f]{64}")));
  const std::string credential = found.str();
  EXPECT_EQ(home_store.find(credential), std::string::npos) << "the credential in clear on the home";
  EXPECT_NE(home_store.find(crypto::sha256_hex(crypto::as_bytes(credential))), std::string::npos);

  // 3. B moves the shared card on A; what stays with A is refused on B.
  EXPECT_EQ(act(*guest_, R"({"type":"move_factory_card","request_id":"m","card_id":")" + card.id.to_string() +
                             R"(","column":"blocked","rank":"a","note":"waits"})"),
            "ok: Moved");
  // Read from the home's board, as the guest's "ok" alone would not show that the card moved
  // there.
  EXPECT_TRUE(test_support::eventually([&] { return column_on_board(*home_, card.id.to_string()) == "blocked"; }, 30s,
                                       "the move on A's board"));
  EXPECT_EQ(act(*guest_, R"({"type":"run_factory_step","request_id":"r","card_id":")" + card.id.to_string() +
                             R"(","script_sha256":"x"})"),
            "refused: 'Shared work' is shared with you by Home A: its settings stay with them");

  // The partner's credential reaches nothing on A beyond the share's kinds, each refusal logged
  // without the credential.
  auto partner = std::make_unique<WsClient>(port_);
  // A bare client and not client(), which would log in with the owner's token and so test nothing
  // of the partner's limits.
  ASSERT_TRUE(partner->connected());
  partner->send_text(R"({"type":"auth","token":")" + credential + R"(","client_name":"factory share )" + share_id + R"("})");
  auto admitted = partner->next_of_type("auth_result");
  ASSERT_TRUE(admitted);
  // The login has to succeed first; otherwise the refusals below could come from a client that was
  // never let in.
  ASSERT_NE(admitted->find(R"("success":true)"), std::string::npos) << *admitted;
  // A request together with the name its refusal must give for it.
  struct Refused {
    std::string request, name;
  };
  // The name is the request's wire type in camel case: list_sessions is refused as ListSessions.
  const std::vector<Refused> families{
      {R"({"type":"list_sessions"})", "ListSessions"},
      {R"({"type":"list_agents"})", "ListAgents"},
      {R"({"type":"list_tasks"})", "ListTasks"},
      {R"({"type":"list_projects"})", "ListProjects"},
      {R"({"type":"list_factory_shares"})", "ListFactoryShares"},
      {R"({"type":"create_factory_share","request_id":"x","name":"n","label":"l","account_ids":[],"project_ids":[]})",
       "CreateFactoryShare"},
      {R"({"type":"run_factory_step","request_id":"x","card_id":")" + card.id.to_string() + R"(","script_sha256":"x"})",
       "RunFactoryStep"},
      {R"({"type":"save_factory_defaults","request_id":"x","factory_toml":null})", "SaveFactoryDefaults"},
      {R"({"type":"get_factory_overview"})", "GetFactoryOverview"},
      {R"({"type":"cluster_status"})", "ClusterStatus"},
      {R"({"type":"list_watch_tokens"})", "ListWatchTokens"},
      {R"({"type":"list_teams"})", "ListTeams"},
      {R"({"type":"list_processes"})", "ListProcesses"},
  };
  // All requests use one connection, so a refusal must leave it open for the next. Each reply is
  // read before the next request goes out, which ties an error to its request.
  for (const auto& f : families) {
    partner->send_text(f.request);
    auto reply = partner->next_of_type("error", 20s);
    ASSERT_TRUE(reply) << f.request;
    EXPECT_NE(reply->find(f.name + " is not permitted over a factory share."), std::string::npos) << *reply;
  }
  // Waited for before the log is searched for the credential, so that the text searched holds at
  // least one refusal line.
  EXPECT_TRUE(wait_for_log(1, "ws: request refused over a factory share"));
  EXPECT_EQ(slurp(stderr_of(1)).find(credential), std::string::npos) << "the credential in A's log";
  partner.reset();

  // 5. A stops the share: B hears it, ends its side and its board no longer shows the project.
  EXPECT_EQ(act(*home_, R"({"type":"revoke_factory_share","request_id":"v","share_id":")" + share_id + R"("})"), "ok: Share stopped");
  // Shows that the guest ended its side because the home told it so, and not merely because a
  // connection dropped.
  EXPECT_TRUE(wait_for_log(2, "the share's home stopped the factory share", 90s));
  EXPECT_TRUE(test_support::eventually([&] { return shared_from_on_board(*guest_, project.id.to_string()) == "(absent)"; }, 30s,
                                       "the project off B's board"));
  // field() turns a JSON null into the text "null", which a stopped share must not show here.
  EXPECT_NE(field(first_share(*guest_), "revoked_at"), "null");

  // Both nodes stop cleanly: nothing of the share keeps a daemon's state alive at exit.
  home_.reset();
  // The test's own connections are closed before the signals, so an exit that hangs or fails is
  // not down to them.
  guest_.reset();
  ::kill(home_pid_, SIGTERM);
  ::kill(guest_pid_, SIGTERM);
  EXPECT_EQ(wait_exit(home_pid_, 60s), 0) << slurp(stderr_of(1));
  EXPECT_EQ(wait_exit(guest_pid_, 60s), 0) << slurp(stderr_of(2));
}

// Unlike the test above, nothing is revoked: each daemon gets its signal with the share still in
// force. The guest is signalled first here, the home first there.
TEST_F(FactoryShareLive, BothNodesStopCleanlyWhileTheLinkIsUp) {
  const FactoryProject project = saved_project();
  const std::string link = create_share(project);
  ASSERT_EQ(act(*guest_, R"({"type":"accept_factory_share","request_id":"j","label":"Partner B","link":")" + link + R"("})"),
            "ok: Joined Shared from Home A");
  // Asked of the home this time, so its side of the link is known to be up before the signals.
  ASSERT_TRUE(test_support::eventually([&] { return field(first_share(*home_), "connected") == "true"; }, 60s, "A sees B"));
  home_.reset();
  guest_.reset();
  ::kill(guest_pid_, SIGTERM);
  ::kill(home_pid_, SIGTERM);
  EXPECT_EQ(wait_exit(guest_pid_, 60s), 0) << slurp(stderr_of(2));
  EXPECT_EQ(wait_exit(home_pid_, 60s), 0) << slurp(stderr_of(1));
}

// The order is the point: the right code comes sixth, after the wrong ones, and must fail although
// it would have been accepted first.
TEST_F(FactoryShareLive, FiveWrongCodesSpendTheInvite) {
  const FactoryProject project = saved_project();
  const std::string link = create_share(project);
  auto parsed = parse_share_link(link);
  ASSERT_TRUE(parsed);
  std::string wrong = link;
  // "&code=" is six characters long, so this is the position of the code's first character.
  const auto at = wrong.find("&code=") + 6;
  // Only the code is swapped, so the link still names the same share and home. The second constant
  // is there for the case that the real code equals the first, which would make the "wrong" link
  // right.
  wrong.replace(at, parsed->invite_code.size(), parsed->invite_code == "00000-00000-00000-00000" ? "11111-11111-11111-11111"
                                                                                                : "00000-00000-00000-00000");
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(act(*guest_, R"({"type":"accept_factory_share","request_id":"j","label":"Partner B","link":")" + wrong + R"("})"),
              "refused: wrong invite code");
  // The message differs from the one for a wrong code, which shows that the invite itself is spent
  // and not that this code failed to match.
  EXPECT_EQ(act(*guest_, R"({"type":"accept_factory_share","request_id":"j","label":"Partner B","link":")" + link + R"("})"),
            "refused: this invite is not valid any more; ask for a new link");
}

}  // namespace
}  // namespace wendro::daemon::process_test
