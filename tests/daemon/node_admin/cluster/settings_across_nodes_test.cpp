// Node administration across two real daemons joined on loopback: a member, the shared
// preferences and the feature settings stored on one node reach the other (its clients hear of
// the preferences), and requests naming the other node are served there.

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"

namespace wendro::daemon::process_test {
namespace {

// Runs two linked daemons and checks from the outside, through client messages, metrics, logs and
// config files, that state set on one node shows up on the other. A test first calls
// start_linked_pair, since nothing can cross before the link is up, and then sends requests and
// reads the answers. Replication is awaited by polling or by a pushed message, while requests that
// name the peer are answered directly. Nodes are indexed from 0, but the log helpers wait_for_log
// and stderr_of take numbers from 1, hence the i + 1.
class SettingsAcrossNodes : public ClusterDaemons {
 protected:
  void start_linked_pair() {
    write_cluster(2);
    // Both daemons are started before either is waited for, because the metric reaches 1 only when
    // the other side is up as well.
    for (int i = 0; i < 2; ++i) start_node(i);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(wait_for_log(i + 1, "cluster mode enabled")) << slurp(stderr_of(i + 1));
      ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                           "the peer linked"))
          << slurp(stderr_of(i + 1));
    }
  }
  std::string id(int i) const { return nodes_[i]->id.to_string(); }

  // The answer of node i to one request, by its reply type.
  std::optional<std::string> ask(int i, const std::string& request, std::string_view type) {
    auto c = client_of(i);
    c->send_text(request);
    // An empty result means that no such answer came, so callers test it before they read the
    // text.
    return c->next_of_type(type, 30s);
  }
};

TEST_F(SettingsAcrossNodes, SharedSettingsReachThePeer) {
  start_linked_pair();
  // Connected before the preference is changed, so that the push to node 2's clients finds it
  // there.
  auto watcher = client_of(1);  // a client of node 2, told of preference changes

  auto c1 = client_of(0);
  c1->send_text(R"({"type":"save_member","member":{"account_id":"acct-1","display_name":"Ann","os_users":{"*":["nobody"]}}})");
  auto saved = c1->next_of_type("members");
  ASSERT_TRUE(saved);
  // The "members" reply comes from node 1 and says nothing about node 2, so node 2 is asked again
  // until it lists the account.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        auto listed = ask(1, R"({"type":"list_members"})", "members");
        return listed && listed->find(R"("account_id":"acct-1")") != std::string::npos;
      },
      30s, "the member listed on node 2"))
      << slurp(stderr_of(2));

  c1->send_text(R"({"type":"set_cluster_preferences","preferences":{"values":{"wendro-theme":"dark"}}})");
  ASSERT_TRUE(c1->next_of_type("cluster_preferences"));
  auto heard = watcher->next_of_type("cluster_preferences", 30s);
  ASSERT_TRUE(heard) << slurp(stderr_of(2));
  EXPECT_NE(heard->find(R"("wendro-theme":"dark")"), std::string::npos) << *heard;
  // The push shows that the change arrived; this separate request shows that node 2 also kept it.
  auto held = ask(1, R"({"type":"get_cluster_preferences"})", "cluster_preferences");
  ASSERT_TRUE(held);
  EXPECT_NE(held->find(R"("wendro-theme":"dark")"), std::string::npos) << *held;

  c1->send_text(R"({"type":"set_cluster_feature_config","early_access":false,"overrides":{"team.members":true}})");
  // Node 2's config file is watched rather than a reply, which shows that the settings were stored
  // there and not just received.
  EXPECT_TRUE(test_support::eventually([&] { return slurp(nodes_[1]->config()).find("team.members") != std::string::npos; },
                                       30s, "the feature settings saved on node 2"))
      << slurp(stderr_of(2));
  // A copy that comes back to its sender changes nothing there: each node logged one taking-in.
  EXPECT_EQ(count_in_log(0, "cluster bridge: applied synced members policy"), 0u);
  EXPECT_GE(count_in_log(1, "cluster bridge: applied synced members policy"), 1u);
}

TEST_F(SettingsAcrossNodes, RequestsNamingThePeerAreServedThere) {
  start_linked_pair();
  // The request goes to node 1 but names node 2; the node_id in the answer tells whose controllers
  // were returned.
  auto controllers = ask(0, R"({"type":"get_node_controllers","node_id":")" + id(1) + R"("})", "node_controllers");
  ASSERT_TRUE(controllers) << slurp(stderr_of(1));
  EXPECT_NE(controllers->find(R"("node_id":")" + id(1) + "\""), std::string::npos) << *controllers;

  auto set = ask(0, R"({"type":"set_node_controllers","node_id":")" + id(1) + R"(","controllers":[")" + id(0) + R"("]})",
                 "node_controllers");
  ASSERT_TRUE(set) << slurp(stderr_of(1));
  EXPECT_NE(set->find(R"("controllers":[")" + id(0) + R"("])"), std::string::npos) << *set;
  // Read once, without polling: node 2 must have written its config file by the time the reply is
  // out.
  EXPECT_NE(slurp(nodes_[1]->config()).find(id(0)), std::string::npos);

  auto log = ask(0, R"({"type":"get_daemon_log","lines":20,"node_id":")" + id(1) + R"("})", "daemon_log");
  ASSERT_TRUE(log) << slurp(stderr_of(1));
  EXPECT_NE(log->find(R"("node_id":")" + id(1) + "\""), std::string::npos) << *log;
  // Without a node_id the daemon that was asked answers for itself, and still puts its own id in
  // the reply.
  auto own = ask(0, R"({"type":"get_daemon_log","lines":5})", "daemon_log");
  ASSERT_TRUE(own);
  EXPECT_NE(own->find(R"("node_id":")" + id(0) + "\""), std::string::npos) << *own;

  auto users = ask(0, R"({"type":"list_os_users","node_id":")" + id(1) + R"("})", "os_user_list");
  ASSERT_TRUE(users) << slurp(stderr_of(1));
  EXPECT_NE(users->find(R"("node_id":")" + id(1) + "\""), std::string::npos) << *users;
}

}  // namespace
}  // namespace wendro::daemon::process_test
