// Reports on two real linked nodes: the feed and its tags read on one node hold the other's
// reports, and a change that names the other node is made there.

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"

namespace wendro::daemon::process_test {
namespace {

using namespace std::chrono_literals;

// The title and tags go into the JSON as they are, so the title must need no escaping and the tags
// must be the text of a JSON array. A missing or odd answer gives an empty string and not a stop,
// so a caller must check the id before using it.
std::string post(WsClient& c, const std::string& title, const std::string& tags) {
  c.send_text(R"({"type":"post_report","title":")" + title + R"(","body":"b","level":"info","tags":)" + tags + "}");
  auto posted = c.next_of_type("report_posted", 30s);
  EXPECT_TRUE(posted);
  if (!posted) return "";
  auto doc = json::parse(*posted);
  const json::Value* report = doc ? doc->find("report") : nullptr;
  const json::Value* id = report ? report->find("id") : nullptr;
  return id && id->is_string() ? id->as_string() : "";
}

TEST_F(ClusterDaemons, ReportsAreReadAcrossTheClusterAndChangedOnTheirNode) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "one linked peer"))
        << slurp(stderr_of(i + 1));
  auto one = client_of(0);
  auto two = client_of(1);
  // The capital in "Shared" matters: node 1 posts "shared" below, and the tag check expects the
  // two to come out as one.
  const std::string theirs = post(*two, "posted on two", R"(["Shared","two"])");
  ASSERT_FALSE(theirs.empty()) << slurp(stderr_of(2));
  ASSERT_FALSE(post(*one, "posted on one", R"(["shared"])").empty()) << slurp(stderr_of(1));

  // Asked once and not polled: both posts were already answered, so this single answer from node 1
  // must hold its own report and node 2's.
  one->send_text(R"({"type":"list_reports","filter":{},"limit":50})");
  auto listed = one->next_of_type("report_list", 30s);
  ASSERT_TRUE(listed) << slurp(stderr_of(1));
  EXPECT_NE(listed->find("posted on two"), std::string::npos) << *listed;
  EXPECT_NE(listed->find("posted on one"), std::string::npos) << *listed;

  one->send_text(R"({"type":"list_report_tags"})");
  auto tags = one->next_of_type("report_tags", 30s);
  ASSERT_TRUE(tags);
  auto doc = json::parse(*tags);
  ASSERT_TRUE(doc && doc->find("tags"));
  std::vector<std::string> names;
  for (const auto& t : doc->find("tags")->as_array()) names.push_back(t.as_string());
  // The order is compared too, "shared" before "two".
  EXPECT_EQ(names, (std::vector<std::string>{"shared", "two"}));  // lower-cased when posted, each once

  // Deleted through node 1 on node 2, which stores it; a second delete is refused by node 2.
  const std::string remove = R"({"type":"delete_report","report_id":")" + theirs + R"(","node_id":")" +
                             nodes_[1]->id.to_string() + R"("})";
  // No answer to the delete is read here; its effect is looked for on node 2 itself.
  one->send_text(remove);
  // Each try opens a new connection to node 2 and lists that node's reports. No answer counts as
  // not yet gone, so a silent node cannot pass for a deleted report.
  auto gone_on_two = [&] {
    auto c = client_of(1);
    c->send_text(R"({"type":"list_reports","filter":{"node_id":")" + nodes_[1]->id.to_string() + R"("},"limit":50})");
    auto r = c->next_of_type("report_list", 30s);
    return r && r->find("posted on two") == std::string::npos;
  };
  EXPECT_TRUE(test_support::eventually(gone_on_two, 30s, "the report gone on node 2")) << slurp(stderr_of(2));
  // Sent again only after the wait above: with the report known to be gone, the "not found" error
  // must belong to this second delete.
  one->send_text(remove);
  auto refused = one->next_of_type("error", 30s);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("report " + theirs + " not found"), std::string::npos) << *refused;
  // The report no longer exists either, yet the error expected is the one about the node id, so
  // that id is checked before any report is looked up.
  one->send_text(R"({"type":"delete_report","report_id":")" + theirs + R"(","node_id":"web-1"})");
  auto bad = one->next_of_type("error", 30s);
  ASSERT_TRUE(bad);
  EXPECT_NE(bad->find("invalid node_id: expected a UUID"), std::string::npos) << *bad;
}

}  // namespace
}  // namespace wendro::daemon::process_test
