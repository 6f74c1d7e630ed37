// Usage asked of real daemons: a standalone node answers its own transcripts' rows in hour steps
// with no missing nodes; in a cluster of three with one stopped, the asked node answers its own
// and the running peer's rows and names the stopped node in `missing_nodes`.
//
// A daemon running as root reads the home of its default session user, not its own: run as root,
// the test makes an account whose home is a temporary folder (useradd) and names it.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "tests/daemon/cluster_daemons/cluster_daemons.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::process_test {
namespace {

int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// 100 input, 1000 cache writes (400 one hour), 2000 cache reads, 50 output on sonnet 4.5: 6300 micros.
std::string claude_line(const std::string& id, std::int64_t at) {
  return R"({"type":"assistant","timestamp":")" + Timestamp(at, 0).to_rfc3339() +
         R"(","cwd":"/repo","sessionId":"sess-live","message":{"id":")" + id +
         R"(","model":"claude-sonnet-4-5","usage":{"input_tokens":100,"cache_creation_input_tokens":1000,)"
         R"("cache_read_input_tokens":2000,"output_tokens":50,"cache_creation":{"ephemeral_1h_input_tokens":400}}}})";
}

class UsageLive : public ClusterDaemons {
 protected:
  void SetUp() override {
    ClusterDaemons::SetUp();
    home_ = root_;
    if (::geteuid() == 0) {
      account_ = "wendro-usage-" + std::to_string(::getpid());
      home_ = root_ / "usage-home";
      fs::create_directories(home_);
      if (shell("useradd -M -N -s /bin/sh -d " + home_.string() + " " + account_) != 0)
        GTEST_SKIP() << "useradd could not create " << account_;
    }
    now_ = Timestamp::now().seconds();
    const fs::path file = home_ / ".claude" / "projects" / "-repo" / "sess-live.jsonl";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << claude_line("msg_1", now_ - 120) << "\n" << claude_line("msg_1", now_ - 120) << "\n"
                        << claude_line("msg_2", now_ - 60) << "\n";
  }
  void TearDown() override {
    ClusterDaemons::TearDown();
    if (!account_.empty()) shell("userdel " + account_);
  }
  // The account line a root daemon needs, as a top-level key of a configuration.
  void name_session_user(const fs::path& config) {
    if (account_.empty()) return;
    auto text = slurp(config);
    text.insert(0, "default_session_user = \"" + account_ + "\"\n");
    std::ofstream(config) << text;
  }
  std::string stats_request() const {
    const std::int64_t hour = now_ - now_ % 3600;
    return R"({"type":"get_usage_stats","from":)" + std::to_string(hour - 7200) + R"(,"to":)" + std::to_string(hour + 3600) +
           R"(,"granularity":"hour","request_id":"u1"})";
  }
  static json::Value parsed(const std::optional<std::string>& reply) {
    if (!reply) return json::Value();
    auto doc = json::parse(*reply);
    return doc ? std::move(*doc) : json::Value();
  }
  fs::path home_;
  std::string account_;
  std::int64_t now_ = 0;
};

TEST_F(UsageLive, AStandaloneNodeAnswersItsRowsInHourStepsWithNoMissingNodes) {
  name_session_user(config_);
  start(1);
  ASSERT_TRUE(wait_for_log(1, "listening")) << slurp(stderr_of(1));
  WsClient c(port_);
  ASSERT_TRUE(c.connected());
  c.send_text(kAuth);
  ASSERT_TRUE(c.next_of_type("auth_result"));
  c.send_text(stats_request());
  auto reply = c.next_of_type("usage_stats", 60s);
  ASSERT_TRUE(reply) << slurp(stderr_of(1));
  auto doc = parsed(reply);
  EXPECT_EQ(doc.find("request_id")->as_string(), "u1");
  EXPECT_TRUE(doc.find("missing_nodes")->as_array().empty());
  const auto& rows = doc.find("rows")->as_array();
  ASSERT_EQ(rows.size(), 1u) << *reply;
  EXPECT_EQ(rows[0].find("start")->as_unsigned() % 3600, 0u);
  EXPECT_EQ(rows[0].find("turns")->as_unsigned(), 2u);
  EXPECT_EQ(rows[0].find("cost_micros")->as_unsigned(), 2 * 6300u);
  EXPECT_EQ(rows[0].find("session_key")->as_string(), "sess-live");
  EXPECT_EQ(rows[0].find("source")->as_string(), "terminal");
  EXPECT_EQ(doc.find("activity")->as_array().size(), 1u);
  // Asked again, nothing new is counted.
  c.send_text(stats_request());
  auto again = parsed(c.next_of_type("usage_stats", 60s));
  ASSERT_EQ(again.find("rows")->as_array().size(), 1u);
  EXPECT_EQ(again.find("rows")->as_array()[0].find("turns")->as_unsigned(), 2u);
}

TEST_F(UsageLive, AStoppedNodeIsNamedInMissingNodesBesideTheOthersRows) {
  write_cluster(3);
  for (const auto& node : nodes_) name_session_user(node->config());
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) pids.push_back(start_node(i));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(test_support::eventually([&] { return metric(i, "wendro_cluster_peers_connected") == "2"; }, 60s,
                                         "two linked peers"))
        << slurp(stderr_of(i + 1));
  ::kill(pids[2], SIGTERM);
  ASSERT_GE(wait_exit(pids[2]), 0);
  ASSERT_TRUE(test_support::eventually([&] { return metric(0, "wendro_cluster_peers_connected") == "1"; }, 60s,
                                       "node 1 sees node 3 gone"));

  auto c = client_of(0);
  c->send_text(stats_request());
  auto reply = c->next_of_type("usage_stats", 120s);
  ASSERT_TRUE(reply) << slurp(stderr_of(1));
  auto doc = parsed(reply);
  const auto& missing = doc.find("missing_nodes")->as_array();
  ASSERT_EQ(missing.size(), 1u) << *reply;
  EXPECT_EQ(missing[0].as_string(), nodes_[2]->id.to_string());
  std::set<std::string> measured_by;
  for (const auto& row : doc.find("rows")->as_array()) {
    measured_by.insert(row.find("node_id")->as_string());
    EXPECT_EQ(row.find("turns")->as_unsigned(), 2u);
  }
  EXPECT_EQ(measured_by, (std::set<std::string>{nodes_[0]->id.to_string(), nodes_[1]->id.to_string()})) << *reply;
  // The stopped node was not asked: no warning names a failed answer.
  EXPECT_EQ(count_in_log(0, "usage: a peer's rows are missing"), 0u);
}

}  // namespace
}  // namespace wendro::daemon::process_test
