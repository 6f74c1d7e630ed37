// A report posted on one node reaches a durable agent that another node serves: node 1 queues
// the agent's row and hands it to node 2, which puts it into the agent as one turn, once.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/report_deliveries.hpp"
#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"

namespace wendro::daemon::process_test {
namespace {

using namespace std::chrono_literals;

const std::string kAgent = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent";

std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }

// The next message of the type, or the next `error`.
std::optional<json::Value> reply_of(WsClient& c, std::string_view type, std::chrono::milliseconds limit = 60s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    auto text = c.next_text(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    if (!text) break;
    auto v = json::parse(*text);
    if (!v) continue;
    const std::string t = str(v->find("type"));
    if (t == type || t == "error") return std::move(*v);
  }
  return std::nullopt;
}

int lines_holding(const fs::path& file, std::string_view text) {
  std::istringstream in(slurp(file));
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

class ReportDeliveryCluster : public ClusterDaemons {
 protected:
  void SetUp() override {
    ClusterDaemons::SetUp();
    turns_ = root_ / "turns.jsonl";
    script_ = root_ / "agent-script";
    // Every turn the agent is given is written down, then answered.
    std::ofstream(script_) << "* record " << turns_.string() << "\n* reply\n";
    ::setenv("FAKE_AGENT_SCRIPT", script_.c_str(), 1);
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("FAKE_AGENT_SCRIPT");
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    ClusterDaemons::TearDown();
  }
  fs::path turns_, script_;
};

TEST_F(ReportDeliveryCluster, AReportPostedOnOneNodeIsDeliveredOnceIntoAnAgentTheOtherServes) {
  write_cluster(2);
  for (int i = 0; i < 2; ++i) {
    auto text = slurp(nodes_[i]->config());
    text.insert(text.find("[cluster]"), "agent_workspaces_dir = \"" + (nodes_[i]->dir / "workspaces").string() + "\"\n");
    std::ofstream(nodes_[i]->config()) << text << "[agents.claude]\nbin = \"" << kAgent << "\"\n";
  }
  for (int i = 0; i < 2; ++i) start_node(i);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                         "one linked peer"))
        << slurp(stderr_of(i + 1));
  auto one = client_of(0);

  // The agent is made through node 1, pinned to node 2, which runs it.
  fs::create_directories(root_ / "on-two");
  one->send_text(R"({"type":"create_agent","pinned_node_id":")" + nodes_[1]->id.to_string() +
                 R"(","title":"ci watcher","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                 (root_ / "on-two").string() + R"(","attachments":[]})");
  auto created = reply_of(*one, "agent_created");
  ASSERT_TRUE(created && str(created->find("type")) == "agent_created")
      << (created ? str(created->find("message")) : "no answer") << slurp(stderr_of(1)) << slurp(stderr_of(2));
  const std::string agent = str(created->find("agent")->find("id"));
  one->send_text(R"({"type":"set_agent_report_tags","agent_id":")" + agent + R"(","tags":["ci"],"auto_deliver":true})");
  // Node 1's copy of the agent holds the tags before the report is posted there.
  auto store_one = db::open_database(nodes_[0]->dir / "data" / "data.sqlite3");
  ASSERT_TRUE(store_one);
  ASSERT_TRUE(test_support::eventually([&] {
    auto copy = db::load_agent(**store_one, agent);
    return copy && *copy && (*copy)->report_auto_deliver && (*copy)->report_tags == std::vector<std::string>{"ci"};
  }, 30s, "node 1's copy of the agent with its report tags")) << slurp(stderr_of(1));

  one->send_text(R"({"type":"post_report","title":"Nightly build broke","body":"step 3 failed","level":"error","tags":["ci"]})");
  auto posted = reply_of(*one, "report_posted");
  ASSERT_TRUE(posted && str(posted->find("type")) == "report_posted") << slurp(stderr_of(1));
  const std::string report = str(posted->find("report")->find("id"));

  // Due 20 s after the post; delivered on node 2 as one turn.
  ASSERT_TRUE(test_support::eventually([&] { return lines_holding(turns_, "New report: Nightly build broke") >= 1; }, 120s,
                                       "the agent's turn with the report"))
      << slurp(stderr_of(1)) << slurp(stderr_of(2));
  // Node 1 handed its row on; node 2's own row for the agent was delivered.
  auto store_two = db::open_database(nodes_[1]->dir / "data" / "data.sqlite3");
  ASSERT_TRUE(store_two);
  const auto row_in = [&](db::Database& store, ReportDeliveryState state) {
    auto rows = db::deliveries_for_report(store, report);
    return rows && rows->size() == 1 && (*rows)[0].agent_id == agent && (*rows)[0].state == state;
  };
  EXPECT_TRUE(test_support::eventually([&] { return row_in(**store_one, ReportDeliveryState::Sent); }, 30s,
                                       "node 1's row sent"))
      << slurp(stderr_of(1));
  EXPECT_TRUE(test_support::eventually([&] { return row_in(**store_two, ReportDeliveryState::Delivered); }, 30s,
                                       "node 2's row delivered"))
      << slurp(stderr_of(2));

  // Past another delivery pass and the next turn's minute: still one turn.
  std::this_thread::sleep_for(25s);
  EXPECT_EQ(lines_holding(turns_, "New report: Nightly build broke"), 1) << slurp(turns_);
}

}  // namespace
}  // namespace wendro::daemon::process_test
