// Scheduled sends on a real daemon, driven over the WebSocket: a timed send is typed into a
// terminal as a bracketed paste with Enter 200 ms later, a send more than an hour late is
// missed, "send now" fires an exit-triggered send at once, the twenty-first send of a target
// is refused, and an idle-triggered send reaches a durable agent as a plain user message.

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/server_message/binary_frame.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/term_fixture.hpp"
#include "util/json/parser.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;
using test_support::eventually;

const std::string kAgent = std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent";
const std::string kAuth = R"({"type":"auth","token":")" + kToken + R"(","client_name":"scheduled sends test"})";

std::string str(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }
std::string type_of(const json::Value& v) { return str(v.find("type")); }

std::string in_seconds(std::int64_t s) { return Timestamp(Timestamp::now().seconds() + s, 0).to_rfc3339(); }

// One read of the recording terminal: when (monotonic ms) and the bytes.
struct Read {
  long long ms = 0;
  std::string bytes;
};

std::vector<Read> recorded(const fs::path& file) {
  std::vector<Read> reads;
  std::ifstream in(file);
  std::string ms, hex;
  while (in >> ms >> hex) {
    Read r{std::stoll(ms), {}};
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) r.bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    reads.push_back(std::move(r));
  }
  return reads;
}
std::string all_bytes(const std::vector<Read>& reads) {
  std::string out;
  for (const auto& r : reads) out += r.bytes;
  return out;
}

class ScheduledSendsLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    std::ofstream(config_, std::ios::app) << "\n[agents.claude]\nbin = \"" << kAgent << "\"\n";
    ::setenv("WENDRO_TEST_AGENTS_AS_DAEMON", "1", 1);
    daemon_ = start(0);
    ASSERT_TRUE(wait_for_log(0, "listening"));
    client_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(client_->connected());
    client_->send_text(kAuth);
    ASSERT_TRUE(wait([](const json::Value& v) { return type_of(v) == "auth_result"; }));
  }
  void TearDown() override {
    ::unsetenv("WENDRO_TEST_AGENTS_AS_DAEMON");
    DaemonProcess::TearDown();
  }

  std::optional<json::Value> wait(const std::function<bool(const json::Value&)>& want, std::size_t from = 0,
                                  std::chrono::milliseconds limit = 30s) {
    for (auto end = std::chrono::steady_clock::now() + limit;;) {
      for (std::size_t i = from; i < seen_.size(); ++i)
        if (want(seen_[i])) return seen_[i];
      from = seen_.size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (auto text = client_->next_text(left))
        if (auto v = json::parse(*text)) seen_.push_back(std::move(*v));
    }
  }
  // Sends the request; its `scheduled_sends` or `error` reply.
  json::Value ask(const std::string& request) {
    const auto from = seen_.size();
    client_->send_text(request);
    auto reply = wait([](const json::Value& v) { return type_of(v) == "scheduled_sends" || type_of(v) == "error"; }, from);
    EXPECT_TRUE(reply) << request;
    return reply ? *reply : json::Value();
  }
  static std::string session_target(const std::string& id) { return R"({"kind":"session","session_id":")" + id + R"("})"; }
  static std::string agent_target(const std::string& id) { return R"({"kind":"agent","agent_id":")" + id + R"("})"; }
  json::Value schedule(const std::string& target, const std::string& draft) {
    return ask(R"({"type":"schedule_send","target":)" + target + R"(,"draft":)" + draft + "}");
  }
  json::Value list(const std::string& target) {
    return ask(R"({"type":"list_scheduled_sends","target":)" + target + "}");
  }

  // A term_fixture terminal, recording what is typed into it when `record` names a file.
  std::string terminal(const std::optional<fs::path>& record = std::nullopt) {
    const auto from = seen_.size();
    client_->send_text(R"({"type":"open_terminal","working_dir":")" + root_.string() + R"(","command":")" +
                       wendro::testing::term_fixture_path() + R"(","args":null})");
    auto opened = wait([](const json::Value& v) { return type_of(v) == "terminal_opened" || type_of(v) == "error"; }, from);
    EXPECT_TRUE(opened && type_of(*opened) == "terminal_opened");
    const auto id = opened && opened->find("session") ? str(opened->find("session")->find("id")) : std::string();
    if (record) {
      const auto attach_from = seen_.size();
      client_->send_text(R"({"type":"attach","session_id":")" + id + R"("})");
      EXPECT_TRUE(wait([](const json::Value& v) { return type_of(v) == "attached"; }, attach_from));
      client_->send_text(R"({"type":"claim_session","session_id":")" + id + R"(","reclaim_connection_ids":[],"force":false})");
      client_->send_binary(encode_input_frame(*Uuid::parse(id), "record " + record->string() + "\r"));
      EXPECT_TRUE(eventually([&] { return fs::exists(*record); }, 30s)) << slurp(stderr_of(0));
    }
    return id;
  }

  std::unique_ptr<WsClient> client_;
  std::vector<json::Value> seen_;
  pid_t daemon_ = 0;
};

TEST_F(ScheduledSendsLive, ATimedSendIsPastedThenEnterAndLeavesTheList) {
  const auto file = root_ / "typed";
  const auto id = terminal(file);
  auto reply = schedule(session_target(id), R"({"text":"ls\n","trigger":{"kind":"at","at":")" + in_seconds(2) + R"("}})");
  ASSERT_EQ(type_of(reply), "scheduled_sends") << str(reply.find("message"));
  ASSERT_EQ(reply.find("items")->as_array().size(), 1u);
  const std::string pasted = "\x1b[200~ls\n\x1b[201~\r";
  ASSERT_TRUE(eventually([&] { return all_bytes(recorded(file)) == pasted; }, 30s)) << all_bytes(recorded(file));
  auto reads = recorded(file);
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads.back().bytes, "\r");
  const auto pause = reads.back().ms - reads[reads.size() - 2].ms;
  EXPECT_GE(pause, 190);
  EXPECT_LT(pause, 2000);
  EXPECT_TRUE(eventually([&] { return list(session_target(id)).find("items")->as_array().empty(); }, 10s));
}

TEST_F(ScheduledSendsLive, LateSendsAreMissedAndSendNowFiresAnExitTrigger) {
  const auto file = root_ / "typed";
  const auto id = terminal(file);
  const auto watched = terminal();
  const auto late_at = in_seconds(-7200);
  auto late = schedule(session_target(id), R"({"text":"too late","trigger":{"kind":"at","at":")" + late_at + R"("}})");
  ASSERT_EQ(type_of(late), "scheduled_sends") << str(late.find("message"));
  std::optional<json::Value> missed;
  ASSERT_TRUE(eventually(
      [&] {
        auto items = list(session_target(id)).find("items")->as_array();
        if (items.empty() || str(items[0].find("state")) != "missed") return false;
        missed = items[0];
        return true;
      },
      30s));
  EXPECT_EQ(str(missed->find("error")), "not sent: this node was offline at " + late_at);

  auto waiting = schedule(session_target(id), R"({"text":"now","press_enter":false,"trigger":{"kind":"when_exits","session_id":")" +
                                                  watched + R"("}})");
  ASSERT_EQ(type_of(waiting), "scheduled_sends") << str(waiting.find("message"));
  const auto send_id = str(waiting.find("items")->as_array().back().find("id"));
  // The send waits for an exit that never comes: half a second in which a wrong send would land.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(all_bytes(recorded(file)), "");
  auto fired = ask(R"({"type":"send_scheduled_now","target":)" + session_target(id) + R"(,"id":")" + send_id + R"("})");
  ASSERT_EQ(type_of(fired), "scheduled_sends") << str(fired.find("message"));
  EXPECT_TRUE(eventually([&] { return all_bytes(recorded(file)) == "now"; }, 30s)) << all_bytes(recorded(file));
}

TEST_F(ScheduledSendsLive, TheTwentyFirstSendOfATargetIsRefused) {
  const auto id = terminal();
  const std::string draft = R"({"text":"later","trigger":{"kind":"when_exits","session_id":")" + id + R"("}})";
  for (int i = 0; i < 20; ++i) ASSERT_EQ(type_of(schedule(session_target(id), draft)), "scheduled_sends") << i;
  auto refused = schedule(session_target(id), draft);
  EXPECT_EQ(str(refused.find("message")), "this agent or terminal already has 20 scheduled messages");
}

TEST_F(ScheduledSendsLive, AnIdleTriggerReachesAnAgentAsAPlainUserMessage) {
  auto from = seen_.size();
  client_->send_text(R"({"type":"create_agent","title":"Helper","provider":"claude","workspace_kind":"dedicated","workspace_dir":")" +
                     (root_ / "agent").string() + R"(","attachments":[]})");
  auto created = wait([](const json::Value& v) { return type_of(v) == "agent_created" || type_of(v) == "error"; }, from);
  ASSERT_TRUE(created && type_of(*created) == "agent_created");
  const auto agent = str(created->find("agent")->find("id"));
  const auto scheduled_at = std::chrono::steady_clock::now();
  from = seen_.size();
  auto reply = schedule(agent_target(agent), R"({"text":"scheduled hello","trigger":{"kind":"when_idle","target":)" +
                                                 agent_target(agent) + "}}");
  ASSERT_EQ(type_of(reply), "scheduled_sends") << str(reply.find("message"));
  std::optional<std::string> user;
  wait(
      [&](const json::Value& v) {
        if (type_of(v) != "agent_history" || !v.find("entries")) return false;
        for (const auto& e : v.find("entries")->as_array())
          if (auto line = str(e.find("line")); line.find(R"("type":"wendro_user")") != std::string::npos &&
                                              line.find("scheduled hello") != std::string::npos) {
            user = line;
            return true;
          }
        return false;
      },
      from, 60s);
  ASSERT_TRUE(user) << slurp(stderr_of(0));
  EXPECT_EQ(user->find("from_chat"), std::string::npos) << *user;
  const auto took = std::chrono::steady_clock::now() - scheduled_at;
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 45s);
  EXPECT_TRUE(eventually([&] { return list(agent_target(agent)).find("items")->as_array().empty(); }, 10s));
}

}  // namespace
}  // namespace wendro::daemon::process_test
