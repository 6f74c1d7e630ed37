// A factory share whose guest is a cluster of two nodes: A, a node of its own, shares a folder
// project; B joins and holds the share's link; C, B's peer, follows the project on its board
// (with A's node snapshot, which B passes on), and its requests on the shared project reach A
// through B. When A stops the share, the project and A's snapshot leave C's board too; when B
// stops, A's snapshot leaves C's board until B is back; and when B turns the feature off, A's
// snapshot leaves both boards.

#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/factory/share_link.hpp"
#include "protocol/rec/rec.hpp"
#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

const std::string kPartner = "wendro-factory-partner";
const std::string kShareOn = "\n[features]\n\"factory.share\" = true\n";

std::string field(const json::Value& v, std::string_view key) {
  const json::Value* p = v.find(key);
  return p && p->is_string() ? p->as_string() : (p ? json::to_compact(*p) : std::string("(absent)"));
}

class FactoryShareCluster : public ClusterDaemons {
 protected:
  void SetUp() override {
    ClusterDaemons::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the partner's factory account is created with useradd";
    if (std::system(("id -u " + kPartner + " >/dev/null 2>&1").c_str()) != 0 &&
        std::system(("useradd -M -N -s /bin/sh -d /nonexistent " + kPartner).c_str()) != 0)
      GTEST_SKIP() << "useradd could not create " << kPartner;
    repo_ = root_ / "repo";
    fs::create_directories(repo_);
    ASSERT_EQ(std::system(("git -C " + repo_.string() + " init -q -b main && git -C " + repo_.string() +
                           " -c user.name=t -c user.email=t@t commit -q --allow-empty -m init")
                              .c_str()),
              0);
    // B and C: one cluster; A (the fixture's own configuration): a node of its own.
    write_cluster(2);
    for (const auto& node : nodes_) std::ofstream(node->config(), std::ios::app) << kShareOn;
    std::ofstream(config_, std::ios::app) << kShareOn;
    start(3);
    guest_pid_ = start_node(0);
    peer_pid_ = start_node(1);
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(wait_for_log(n, "listening", 60s)) << slurp(stderr_of(n));
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s, "B and C linked"))
          << slurp(stderr_of(i + 1));
    home_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(home_->connected());
    home_->send_text(kAuth);
    ASSERT_TRUE(home_->next_of_type("auth_result"));
    guest_ = client_of(0);
    peer_ = client_of(1);
  }

  static json::Value ask(WsClient& c, const std::string& request, std::string_view type) {
    c.send_text(request);
    auto text = c.next_of_type(type, 60s);
    EXPECT_TRUE(text) << "no " << type << " for " << request;
    auto doc = json::parse(text.value_or("{}"));
    return doc ? *doc : json::Value{};
  }
  static std::string act(WsClient& c, const std::string& request) {
    auto reply = ask(c, request, "factory_action_result");
    return (field(reply, "ok") == "true" ? "ok: " : "refused: ") + field(reply, "message");
  }
  // A board the node answers with (or one it pushed just before). The boards it pushed since the
  // client last read are dropped first: under load they queue behind the replies the test waited
  // for, and one from before a node came would pass a check that the node has gone.
  static json::Value board(WsClient& c) {
    while (c.next(std::chrono::milliseconds(0))) {
    }
    auto view = ask(c, R"({"type":"get_factory_board"})", "factory_board");
    const json::Value* b = view.find("board");
    return b ? *b : json::Value{};
  }
  static std::vector<std::string> node_ids(const json::Value& b) {
    std::vector<std::string> out;
    if (const json::Value* nodes = b.find("nodes"); nodes && nodes->is_array())
      for (const auto& n : nodes->as_array()) out.push_back(field(n, "node_id"));
    return out;
  }
  static bool shows_node(WsClient& c, const std::string& node) {
    const auto ids = node_ids(board(c));
    return std::find(ids.begin(), ids.end(), node) != ids.end();
  }
  // The home label under which a node's board shows the project, or "(absent)".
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
  static std::string column_on_board(WsClient& c, const std::string& card_id) {
    const json::Value b = board(c);
    if (const json::Value* cards = b.find("cards"); cards && cards->is_array())
      for (const auto& card : cards->as_array())
        if (field(card, "id") == card_id && field(card, "removed") != "true") return field(card, "column");
    return "(absent)";
  }

  // A's folder project with one card, shared with "Home A" as its label.
  struct Shared {
    std::string home_node, link;
    FactoryProject project;
    FactoryCard card;
    Uuid share_id;
  };
  Shared share_a_project() {
    Shared out;
    const auto home_nodes = node_ids(board(*home_));
    EXPECT_FALSE(home_nodes.empty());
    out.home_node = home_nodes.empty() ? std::string() : home_nodes[0];
    FactoryProject& project = out.project;
    project.id = Uuid::v4();
    project.name = "Shared work";
    project.source.v = FactoryProjectSource::Folder{Uuid::parse(out.home_node).value_or(Uuid{}), repo_.string(), std::nullopt};
    project.delivery.v = FactoryDelivery::LocalBranch{"main"};
    project.autonomy = FactoryAutonomy::Manual;
    project.runner.run_as_user = kPartner;
    project.wip_limit = 1;
    project.weight = 1;
    project.factory_toml = "check = \"true\"\n";
    EXPECT_EQ(act(*home_, R"({"type":"save_factory_project","request_id":"p","project":)" + rec::to_json(project) + "}"), "ok: Saved");
    FactoryCard& card = out.card;
    card.id = Uuid::v4();
    card.project_id = card.board_id = project.id;
    card.title = "Shared card";
    card.author.v = FactoryCardAuthor::Owner{};
    EXPECT_EQ(act(*home_, R"({"type":"save_factory_card","request_id":"c","card":)" + rec::to_json(card) + "}").substr(0, 3), "ok:");
    auto created = ask(*home_,
                       R"({"type":"create_factory_share","request_id":"s","name":"Shared","label":"Home A","account_ids":[],)"
                       R"("project_ids":[")" + project.id.to_string() + R"("],"partner_users":[")" + kPartner + R"("]})",
                       "factory_share_created");
    out.link = field(created, "link");
    auto parsed = parse_share_link(out.link);
    EXPECT_TRUE(parsed) << out.link;
    if (parsed) out.share_id = parsed->share_id;
    return out;
  }

  fs::path repo_;
  std::unique_ptr<WsClient> home_, guest_, peer_;
  pid_t guest_pid_ = -1, peer_pid_ = -1;
};

TEST_F(FactoryShareCluster, APeerOfTheGuestFollowsAndDrivesTheSharedProjectThroughTheNodeHoldingTheLink) {
  const Shared shared = share_a_project();
  ASSERT_FALSE(shared.home_node.empty());
  const std::string& home_node = shared.home_node;
  const std::string& link = shared.link;
  const FactoryProject& project = shared.project;
  const FactoryCard& card = shared.card;

  // B joins; C, which holds no link, shows the project and A's node as B passes them on.
  EXPECT_EQ(act(*guest_, R"({"type":"accept_factory_share","request_id":"j","label":"Partner B","link":")" + link + R"("})"),
            "ok: Joined Shared from Home A");
  ASSERT_TRUE(test_support::eventually([&] { return shared_from_on_board(*peer_, project.id.to_string()) == "Home A"; }, 60s,
                                       "the project on C's board"))
      << slurp(stderr_of(1));
  EXPECT_TRUE(test_support::eventually([&] { return shows_node(*peer_, home_node); }, 30s, "A's node snapshot on C's board"))
      << slurp(stderr_of(2));
  EXPECT_TRUE(test_support::eventually([&] { return shows_node(*guest_, home_node); }, 30s, "A's node snapshot on B's board"));

  // C's requests on the shared project go to B and over B's link to A.
  EXPECT_EQ(act(*peer_, R"({"type":"move_factory_card","request_id":"m","card_id":")" + card.id.to_string() +
                            R"(","column":"blocked","rank":"a","note":"waits"})"),
            "ok: Moved");
  EXPECT_TRUE(test_support::eventually([&] { return column_on_board(*home_, card.id.to_string()) == "blocked"; }, 30s,
                                       "C's move on A's board"));
  EXPECT_TRUE(test_support::eventually([&] { return column_on_board(*peer_, card.id.to_string()) == "blocked"; }, 30s,
                                       "the move back on C's board"));
  EXPECT_EQ(act(*peer_, R"({"type":"run_factory_step","request_id":"r","card_id":")" + card.id.to_string() +
                            R"(","script_sha256":"x"})"),
            "refused: 'Shared work' is shared with you by Home A: its settings stay with them");

  // A stops the share: the project and A's snapshot leave C's board as well.
  EXPECT_EQ(act(*home_, R"({"type":"revoke_factory_share","request_id":"v","share_id":")" + shared.share_id.to_string() + R"("})"),
            "ok: Share stopped");
  EXPECT_TRUE(wait_for_log(1, "the share's home stopped the factory share", 90s));
  EXPECT_TRUE(test_support::eventually([&] { return !shows_node(*peer_, home_node); }, 30s, "A's node off C's board"));
  EXPECT_TRUE(test_support::eventually([&] { return shared_from_on_board(*peer_, project.id.to_string()) != "Home A"; }, 30s,
                                       "the project no longer shared on C"));

  // Both guest nodes stop cleanly: nothing the hand-off keeps holds a daemon's state at exit.
  guest_.reset();
  peer_.reset();
  ::kill(guest_pid_, SIGTERM);
  ::kill(peer_pid_, SIGTERM);
  EXPECT_EQ(wait_exit(guest_pid_, 60s), 0) << slurp(stderr_of(1));
  EXPECT_EQ(wait_exit(peer_pid_, 60s), 0) << slurp(stderr_of(2));
}

// The node holding the link stops without a word to its peer: C drops the home's snapshot that
// B passed on, and shows it again once B is back and its link is up.
TEST_F(FactoryShareCluster, APeerDropsTheSharedSnapshotsOfAGatewayThatLeaves) {
  const Shared shared = share_a_project();
  ASSERT_FALSE(shared.home_node.empty());
  ASSERT_EQ(act(*guest_, R"({"type":"accept_factory_share","request_id":"j","label":"Partner B","link":")" + shared.link + R"("})"),
            "ok: Joined Shared from Home A");
  ASSERT_TRUE(test_support::eventually([&] { return shows_node(*peer_, shared.home_node); }, 60s, "A's node snapshot on C's board"))
      << slurp(stderr_of(2));

  guest_.reset();
  ::kill(guest_pid_, SIGTERM);
  ASSERT_EQ(wait_exit(guest_pid_, 60s), 0) << slurp(stderr_of(1));
  EXPECT_TRUE(test_support::eventually([&] { return !shows_node(*peer_, shared.home_node); }, 30s,
                                       "A's node off C's board once B left"))
      << slurp(stderr_of(2));
  EXPECT_EQ(shared_from_on_board(*peer_, shared.project.id.to_string()), "Home A") << "the stored shared project stays";

  guest_pid_ = start_node(0);
  EXPECT_TRUE(test_support::eventually([&] { return shows_node(*peer_, shared.home_node); }, 60s, "A's node back on C's board"))
      << slurp(stderr_of(1));

  peer_.reset();
  ::kill(guest_pid_, SIGTERM);
  ::kill(peer_pid_, SIGTERM);
  EXPECT_EQ(wait_exit(guest_pid_, 60s), 0) << slurp(stderr_of(1));
  EXPECT_EQ(wait_exit(peer_pid_, 60s), 0) << slurp(stderr_of(2));
}

// The feature turned off on the node holding the link: its link ends while the share stays, and
// A's snapshot leaves B's board and C's with it rather than showing A's last status.
TEST_F(FactoryShareCluster, TurningTheFeatureOffOnTheGatewayDropsTheHomesStatusThere) {
  const Shared shared = share_a_project();
  ASSERT_FALSE(shared.home_node.empty());
  ASSERT_EQ(act(*guest_, R"({"type":"accept_factory_share","request_id":"j","label":"Partner B","link":")" + shared.link + R"("})"),
            "ok: Joined Shared from Home A");
  ASSERT_TRUE(test_support::eventually([&] { return shows_node(*peer_, shared.home_node); }, 60s, "A's node snapshot on C's board"))
      << slurp(stderr_of(2));

  // B writes its config.toml itself (the cluster's synced settings, the vault's key): a save that
  // read the file before this edit and renames its own text over it after puts the flag back on.
  // The edit goes in whole (by rename) and again whenever the file lost it, until a reload B
  // finished after it (B's writers and its reload take turns) leaves it in the file.
  const std::string on = "\"factory.share\" = true", off = "\"factory.share\" = false";
  const fs::path b_config = nodes_[0]->config();
  std::size_t reloads_before_edit = 0;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        std::string config = slurp(b_config);
        if (config.find(off) != std::string::npos) return count_in_log(0, "config hot-reload complete") > reloads_before_edit;
        if (config.find(on) == std::string::npos) return false;
        config.replace(config.find(on), on.size(), off);
        reloads_before_edit = count_in_log(0, "config hot-reload complete");
        const fs::path edit = b_config.string() + ".edit";
        std::ofstream(edit, std::ios::trunc) << config;
        fs::rename(edit, b_config);
        return false;
      },
      60s, "the feature off in B's loaded config"))
      << slurp(b_config) << slurp(stderr_of(1));
  // The gateways notice the flag on their next pass, at most a minute on.
  EXPECT_TRUE(test_support::eventually([&] { return !shows_node(*guest_, shared.home_node); }, 100s, "A's node off B's board"))
      << slurp(stderr_of(1));
  EXPECT_TRUE(test_support::eventually([&] { return !shows_node(*peer_, shared.home_node); }, 30s, "A's node off C's board"))
      << slurp(stderr_of(2));

  guest_.reset();
  peer_.reset();
  ::kill(guest_pid_, SIGTERM);
  ::kill(peer_pid_, SIGTERM);
  EXPECT_EQ(wait_exit(guest_pid_, 60s), 0) << slurp(stderr_of(1));
  EXPECT_EQ(wait_exit(peer_pid_, 60s), 0) << slurp(stderr_of(2));
}

}  // namespace
}  // namespace wendro::daemon::process_test
