// A reply to a report typed into the live terminal that posted it, on a real daemon: whether the
// agent program still runs there is asked of the process list at the moment of the reply, not
// read from the session's record, which the presence scan refreshes only every 10 seconds.

#include <fstream>

#include <gtest/gtest.h>

#include "protocol/rec/rec.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;
using namespace std::chrono_literals;

std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }

class ReportReplyLive : public DaemonProcess {
 protected:
  std::unique_ptr<WsClient> authenticated() {
    auto c = std::make_unique<WsClient>(port_);
    EXPECT_TRUE(c->connected());
    c->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"reply test"})");
    EXPECT_TRUE(c->next_of_type("auth_result"));
    EXPECT_TRUE(c->next_of_type("session_list"));
    return c;
  }
  // The next message of the type (or an `error`), parsed.
  static std::optional<json::Value> next(WsClient& c, std::string_view type) {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      auto text = c.next_text(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!text) break;
      auto v = json::parse(*text);
      if (v && (str(v->find("type")) == type || str(v->find("type")) == "error")) return std::move(*v);
    }
    return std::nullopt;
  }
  // Whether the session's processes (scanned now) hold a started agent program.
  static bool agent_listed(WsClient& c, const std::string& session) {
    c.send_text(R"({"type":"get_session_activity","session_id":")" + session + R"(","request_id":"r"})");
    auto reply = c.next_of_type("session_activity");
    return reply && reply->find(R"("agent_started":true)") != std::string::npos;
  }
  // The reply's error text; empty when it was typed.
  static std::string reply(WsClient& c, const std::string& report, const std::string& text) {
    c.send_text(R"({"type":"reply_to_report_in_session","report_id":")" + report + R"(","text":)" + rec::to_json(text) + "}");
    auto result = next(c, "report_reply_result");
    if (!result) return "(no answer)";
    if (str(result->find("type")) == "error") return "error: " + str(result->find("message"));
    return str(result->find("error"));
  }
};

TEST_F(ReportReplyLive, TheAgentProgramIsLookedForInTheTerminalAtTheReply) {
  std::ofstream(config_, std::ios::app) << "[cluster_features.overrides]\n\"reports.reply_live\" = true\n";
  // A program that counts as an agent by its name: it reads one reply, writes it down and ends;
  // the shell lives on after it.
  const auto agent = root_ / "claude";
  const auto got = root_ / "got.txt";
  std::ofstream(agent) << "#!/bin/sh\nread line\necho \"$line\" > " << got.string() << "\n";
  fs::permissions(agent, fs::perms::owner_all);
  start(0);
  ASSERT_TRUE(wait_for_log(0, "listening"));
  auto c = authenticated();
  c->send_text(R"({"type":"new_session","working_dir":")" + root_.string() +
               R"(","name":"run","mode":"pty","command":"/bin/sh","arguments":["-c",)" +
               rec::to_json(agent.string() + "; sleep 600") + "]}");
  auto created = next(*c, "session_created");
  ASSERT_TRUE(created && created->find("session"));
  const std::string session = str(created->find("session")->find("id"));
  ASSERT_TRUE(test_support::eventually([&] { return agent_listed(*c, session); }, 30s, "the agent program running"));

  c->send_text(R"({"type":"post_report","title":"done","body":"b","level":"info","session_id":")" + session +
               R"(","agent":{"provider":"claude","conversation_id":"c-1"}})");
  auto posted = next(*c, "report_posted");
  ASSERT_TRUE(posted && posted->find("report")) << slurp(stderr_of(0));
  const std::string report = str(posted->find("report")->find("id"));

  // Seconds after the program started, before a presence pass could have seen it.
  EXPECT_EQ(reply(*c, report, "hello"), "");
  EXPECT_TRUE(test_support::eventually([&] { return slurp(got) == "hello\n"; }, 30s, "the reply read by the program"));
  ASSERT_TRUE(test_support::eventually([&] { return !agent_listed(*c, session); }, 30s, "the agent program ended"));
  // At once after it ended, while the session's record may still say it runs: the shell is
  // not typed into.
  EXPECT_EQ(reply(*c, report, "again"),
            "claude no longer runs in the terminal that posted this report, so the reply was not typed into its shell");
  c->send_text(R"({"type":"kill_session","session_id":")" + session + R"("})");
  EXPECT_TRUE(c->next_of_type("session_killed"));
  const std::string log = slurp(stderr_of(0));
  EXPECT_NE(log.find("typed a report reply into its live session"), std::string::npos);
}

}  // namespace
}  // namespace wendro::daemon::process_test
