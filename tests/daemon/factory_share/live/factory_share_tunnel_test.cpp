// A factory share whose home can be reached only through its tunnel endpoint: A advertises a
// client address nobody listens on and binds its endpoint at the test relay; B, a node of its
// own, joins with the invite link (which names A's endpoint and relay), keeps its link up over
// the tunnel and moves a card of the shared project on A.

#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/factory/share_link.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/tunnel_relay.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

// Proves that a share works when no direct address leads to the home, by giving the home a dead
// client address and a tunnel endpoint at a relay run by the test. SetUp writes both configs,
// starts the daemons and waits until the endpoint is bound as well as for the ports. The test then
// saves a project and a card on the home, shares the project and checks what the link offers
// before the guest uses it. After the join and a card move it counts the tunnel connections in the
// home's log. The test's own clients talk to each daemon directly on its loopback port, so only
// traffic between the nodes depends on the tunnel.
const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"factory share tunnel test"})";
const std::string kPartner = "wendro-factory-partner";
const std::string kShareOn = "\n[features]\n\"factory.share\" = true\n";
const std::string kClusterSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Non-string values come back as compact JSON, so the flag connected is compared with the text
// "true"; a missing key gives "(absent)".
std::string field(const json::Value& v, std::string_view key) {
  const json::Value* p = v.find(key);
  return p && p->is_string() ? p->as_string() : (p ? json::to_compact(*p) : std::string("(absent)"));
}

// Extends the two-daemon setup with a relay and a reserved port that nothing serves. The home's
// tunnel and cluster settings are what set it apart from the guest.
class FactoryShareTunnel : public DaemonProcess {
 protected:
  // The relay's address and the reserved ports are known before this runs, because they are
  // members built with the fixture; both configs are written from them.
  void SetUp() override {
    DaemonProcess::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the partner's factory account is created with useradd";
    // The account is created only if id does not find it, and it is left for later tests.
    if (std::system(("id -u " + kPartner + " >/dev/null 2>&1").c_str()) != 0 &&
        std::system(("useradd -M -N -s /bin/sh -d /nonexistent " + kPartner).c_str()) != 0)
      GTEST_SKIP() << "useradd could not create " << kPartner;
    // A: its tunnel at the relay, and as its only client address one that refuses.
    std::ofstream(config_, std::ios::app) << kShareOn << "[tunnel]\nenabled = true\nrelay_url = \"" << relay_.url << "\"\n"
                                          << "[cluster]\nnode_id = \"" << Uuid::v4().to_string() << "\"\ncluster_token = \""
                                          << kClusterSecret << "\"\npeer_port = " << home_peer_.port() << "\npeers = []\n"
                                          << "advertise_addresses = [\"127.0.0.1:" << nobody_.port() << "\"]\nmembers = []\n";
    // B: no tunnel endpoint of its own; it dials through the relay the link names.
    guest_config_ = root_ / "b" / "config" / "config.toml";
    fs::create_directories(guest_config_.parent_path());
    // There is no tunnel table here, so the guest can know of the relay only from the invite link.
    std::ofstream(guest_config_) << "bind = \"127.0.0.1\"\nport = " << guest_port_.port() << "\ntoken = \"" << kToken << "\"\n"
                                 << kShareOn;
    repo_ = root_ / "repo";
    fs::create_directories(repo_);
    // An empty commit is enough: it makes the branch main exist for the project's delivery, and
    // the identity given with -c avoids relying on the machine's git settings.
    ASSERT_EQ(std::system(("git -C " + repo_.string() + " init -q -b main && git -C " + repo_.string() +
                           " -c user.name=t -c user.email=t@t commit -q --allow-empty -m init")
                              .c_str()),
              0);
    home_pid_ = start(1);
    guest_pid_ = start(2, guest_config_);
    ASSERT_TRUE(wait_for_log(1, "listening", 60s)) << slurp(stderr_of(1));
    ASSERT_TRUE(wait_for_log(2, "listening", 60s)) << slurp(stderr_of(2));
    // A separate wait, as an open port says nothing about the tunnel. The link must name the
    // endpoint, so no share may be made before it is bound.
    ASSERT_TRUE(wait_for_log(1, "Wendro Tunnel endpoint bound", 60s)) << slurp(stderr_of(1));
    home_ = client(port_);
    guest_ = client(guest_port_.port());
  }

  // This logs in on the daemon's own port and not on the advertised address, so the test can drive
  // the home although the guest cannot reach it that way.
  std::unique_ptr<WsClient> client(unsigned short port) {
    auto c = std::make_unique<WsClient>(port);
    EXPECT_TRUE(c->connected());
    c->send_text(kAuth);
    EXPECT_TRUE(c->next_of_type("auth_result"));
    return c;
  }

  // The next message of the wanted type counts as the answer; request_id is not compared, so a
  // second request on the same client has to wait for the first. If none comes in 60 seconds, the
  // failure is recorded and an empty object returned.
  static json::Value ask(WsClient& c, const std::string& request, std::string_view type) {
    c.send_text(request);
    auto text = c.next_of_type(type, 60s);
    EXPECT_TRUE(text) << "no " << type << " for " << request;
    auto doc = json::parse(text.value_or("{}"));
    return doc ? *doc : json::Value{};
  }
  // One string for outcome and message, so that a refusal shows its reason in the failed
  // comparison.
  static std::string act(WsClient& c, const std::string& request) {
    auto reply = ask(c, request, "factory_action_result");
    return (field(reply, "ok") == "true" ? "ok: " : "refused: ") + field(reply, "message");
  }
  // The board is copied out of the reply, which ends with this function; an empty Value means the
  // reply had none.
  static json::Value board(WsClient& c) {
    auto view = ask(c, R"({"type":"get_factory_board"})", "factory_board");
    const json::Value* b = view.find("board");
    return b ? *b : json::Value{};
  }
  // Asks for the board on each call, so it can be polled for a move made on the other node. Cards
  // marked removed do not count.
  static std::string column_on_board(WsClient& c, const std::string& card_id) {
    const json::Value b = board(c);
    if (const json::Value* cards = b.find("cards"); cards && cards->is_array())
      for (const auto& card : cards->as_array())
        if (field(card, "id") == card_id && field(card, "removed") != "true") return field(card, "column");
    return "(absent)";
  }
  // Gives the home's label for a project that came through a share, and "(not shared)" for one of
  // the node's own, so finding the project without its origin does not pass for success.
  static std::string shared_from_on_board(WsClient& c, const std::string& project_id) {
    const json::Value b = board(c);
    if (const json::Value* projects = b.find("projects"); projects && projects->is_array())
      for (const auto& p : projects->as_array())
        if (field(p, "id") == project_id && field(p, "removed") != "true") {
          const json::Value* from = p.find("shared_from");
          return from && from->is_object() ? field(*from, "home_label") : "(not shared)";
        }
    return "(absent)";
  }
  // The test makes one share, so the first entry is the one under test.
  static json::Value first_share(WsClient& c) {
    auto list = ask(c, R"({"type":"list_factory_shares"})", "factory_shares");
    const json::Value* shares = list.find("shares");
    if (!shares || !shares->is_array() || shares->as_array().empty()) return json::Value{};
    return shares->as_array().front();
  }

  test_support::TunnelRelay relay_;
  // nobody_ only holds a port number: the home advertises it and nothing in the test listens
  // there, so a direct attempt by the guest is refused.
  PortReservation home_peer_, nobody_, guest_port_;
  fs::path guest_config_, repo_;
  std::unique_ptr<WsClient> home_, guest_;
  // Set by SetUp before any test body runs; until then they are -1, which kill() would take as
  // every process it may signal.
  pid_t home_pid_ = -1, guest_pid_ = -1;
};

// Each step has to pass over the tunnel: the join, the lasting link, the project's way to the
// guest's board and the move back to the home.
TEST_F(FactoryShareTunnel, AGuestReachesAHomeThatOnlyItsTunnelEndpointReaches) {
  const json::Value nodes = board(*home_);
  // This points into nodes, which is therefore kept as a named variable until the id has been
  // read.
  const json::Value* list = nodes.find("nodes");
  ASSERT_TRUE(list && list->is_array() && !list->as_array().empty());
  FactoryProject project;
  project.id = Uuid::v4();
  project.name = "Shared work";
  project.source.v = FactoryProjectSource::Folder{Uuid::parse(field(list->as_array()[0], "node_id")).value_or(Uuid{}),
                                                  repo_.string(), std::nullopt};
  project.delivery.v = FactoryDelivery::LocalBranch{"main"};
  project.autonomy = FactoryAutonomy::Manual;
  project.runner.run_as_user = kPartner;
  project.wip_limit = 1;
  project.weight = 1;
  project.factory_toml = "check = \"true\"\n";
  ASSERT_EQ(act(*home_, R"({"type":"save_factory_project","request_id":"p","project":)" + rec::to_json(project) + "}"), "ok: Saved");
  FactoryCard card;
  card.id = Uuid::v4();
  // The board's id is the project's own id.
  card.project_id = card.board_id = project.id;
  card.title = "Shared card";
  card.author.v = FactoryCardAuthor::Owner{};
  ASSERT_EQ(act(*home_, R"({"type":"save_factory_card","request_id":"c","card":)" + rec::to_json(card) + "}").substr(0, 3), "ok:");
  auto created = ask(*home_,
                     R"({"type":"create_factory_share","request_id":"s","name":"Shared","label":"Home A","account_ids":[],)"
                     R"("project_ids":[")" + project.id.to_string() + R"("],"partner_users":[")" + kPartner + R"("]})",
                     "factory_share_created");
  const std::string link = field(created, "link");
  auto parsed = parse_share_link(link);
  ASSERT_TRUE(parsed) << link;
  // The link names A's endpoint (its identity) and relay beside the address that refuses.
  EXPECT_EQ(parsed->tunnel_endpoint, std::optional<std::string>(parsed->node_identity)) << link;
  EXPECT_EQ(parsed->relay, std::optional<std::string>(relay_.url)) << link;
  // The whole list is compared, so the home's real client address must not be in it. With that
  // address in the link the guest could join directly, and the test would say nothing about the
  // tunnel.
  EXPECT_EQ(parsed->addresses, (std::vector<std::string>{"127.0.0.1:" + std::to_string(nobody_.port())})) << link;

  EXPECT_EQ(act(*guest_, R"({"type":"accept_factory_share","request_id":"j","label":"Partner B","link":")" + link + R"("})"),
            "ok: Joined Shared from Home A");
  // The join has its own reply; this waits for the link that stays up after it and carries the
  // board and the move.
  ASSERT_TRUE(test_support::eventually([&] { return field(first_share(*guest_), "connected") == "true"; }, 60s, "B's link up"))
      << slurp(stderr_of(2));
  EXPECT_TRUE(test_support::eventually([&] { return shared_from_on_board(*guest_, project.id.to_string()) == "Home A"; }, 30s,
                                       "the project on B's board"));
  EXPECT_EQ(act(*guest_, R"({"type":"move_factory_card","request_id":"m","card_id":")" + card.id.to_string() +
                             R"(","column":"blocked","rank":"a","note":"waits"})"),
            "ok: Moved");
  // The guest's "ok" is checked against the home's board, which shows that the move arrived at the
  // other end.
  EXPECT_TRUE(test_support::eventually([&] { return column_on_board(*home_, card.id.to_string()) == "blocked"; }, 30s,
                                       "B's move on A's board"));
  // The join and the link each came in through the tunnel.
  const std::string home_log = slurp(stderr_of(1));
  std::size_t through_tunnel = 0;
  // Each search starts one character after the last hit, so the same line is not counted twice.
  for (auto at = home_log.find("tunnel client connected"); at != std::string::npos; at = home_log.find("tunnel client connected", at + 1))
    ++through_tunnel;
  // At least two, for the join and for the link; the link may have been dialled again in the
  // meantime, so a higher count is fine.
  EXPECT_GE(through_tunnel, 2u) << home_log;

  // The test's clients go first, so the daemons are stopped with just the share's link still
  // between them, and each must still exit with 0.
  home_.reset();
  guest_.reset();
  ::kill(guest_pid_, SIGTERM);
  ::kill(home_pid_, SIGTERM);
  EXPECT_EQ(wait_exit(guest_pid_, 60s), 0) << slurp(stderr_of(2));
  EXPECT_EQ(wait_exit(home_pid_, 60s), 0) << slurp(stderr_of(1));
}

}  // namespace
}  // namespace wendro::daemon::process_test
