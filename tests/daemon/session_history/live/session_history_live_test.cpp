// A real daemon answers the session history requests over the WebSocket for a terminal
// session that printed forty rows: the raw recorded lines, the last rows of the screen with
// paging data, the whole screen, a page cut from the tail's snapshot (stale once its
// generation is not the current one) and a session nobody knows.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "protocol/server_message/binary_frame.hpp"
#include "tests/daemon/startup/client_session/ws_client.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_scan.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::process_test {
namespace {

using testing::WsClient;

json::Value parsed(const std::optional<std::string>& text) {
  auto v = text ? json::parse(*text) : std::expected<json::Value, json::SyntaxError>(json::Value());
  EXPECT_TRUE(v) << text.value_or("none");
  return v.value_or(json::Value());
}

std::vector<std::string> lines_of(const json::Value& reply) {
  std::vector<std::string> out;
  if (const auto* lines = reply.find("lines"); lines && lines->is_array())
    for (const auto& l : lines->as_array()) out.push_back(l.is_string() ? l.as_string() : "");
  return out;
}

std::string field(const json::Value& reply, std::string_view key) {
  const auto* v = reply.find(key);
  return v ? json::to_compact(*v) : "<missing>";
}

class SessionHistoryLive : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    start(0);
    ASSERT_TRUE(wait_for_log(0, "listening")) << slurp(stderr_of(0));
    client_ = std::make_unique<WsClient>(port_);
    ASSERT_TRUE(client_->connected());
    client_->send_text(R"({"type":"auth","token":")" + kToken + R"(","client_name":"history test"})");
    ASSERT_TRUE(client_->next_of_type("auth_result"));
  }
  void TearDown() override {
    if (!session_.empty()) {
      client_->send_text(R"({"type":"kill_session","session_id":")" + session_ + R"("})");
      client_->next_of_type("session_killed");
    }
    DaemonProcess::TearDown();
  }
  // Every message of one answer, in order (all but the last say `more`).
  std::vector<json::Value> history(const std::string& session, const std::string& form) {
    const std::string request_id = Uuid::v4().to_string();
    client_->send_text(R"({"type":"get_session_history","session_id":")" + session + R"(","request_id":")" +
                       request_id + R"(",)" + form + "}");
    std::vector<json::Value> answer;
    for (;;) {
      auto reply = parsed(client_->next_of_type("session_history"));
      if (!reply.find("request_id")) return answer;
      answer.push_back(reply);
      const auto* more = reply.find("more");
      if (!more || !more->is_bool() || !more->as_bool()) return answer;
    }
  }
  static std::vector<std::string> all_lines(const std::vector<json::Value>& answer) {
    std::vector<std::string> out;
    for (const auto& m : answer)
      for (auto& l : lines_of(m)) out.push_back(std::move(l));
    return out;
  }

  std::unique_ptr<WsClient> client_;
  std::string session_;
};

TEST_F(SessionHistoryLive, TheFormsOfATerminalSessionsHistory) {
  client_->send_text(R"({"type":"new_session","working_dir":")" + root_.string() + R"(","mode":"pty","command":"/bin/sh"})");
  auto created = parsed(client_->next_of_type("session_created"));
  const auto* session = created.find("session");
  ASSERT_TRUE(session && session->find("id"));
  session_ = session->find("id")->as_string();
  client_->send_text(R"({"type":"claim_session","session_id":")" + session_ +
                     R"(","reclaim_connection_ids":[],"force":false})");
  ASSERT_TRUE(client_->next_of_type("session_updated"));
  // The quotes keep the echoed command line from holding the last row's text.
  client_->send_binary(encode_input_frame(*Uuid::parse(session_), "clear; for i in $(seq 1 40); do echo r''ow$i; done\n"));

  // The raw form holds what the terminal printed as it was recorded.
  std::vector<std::string> raw;
  test_support::eventually(
      [&] {
        raw = all_lines(history(session_, R"("limit":10000,"client_cols":null,"tail_rows":null)"));
        std::string joined;
        for (const auto& l : raw) joined += l;
        return joined.find("row40") != std::string::npos;
      },
      30s);
  std::string joined;
  for (const auto& l : raw) joined += l;
  ASSERT_NE(joined.find("row40"), std::string::npos) << joined;

  struct Case {
    std::string form;
    std::size_t max_rows;  // 0: no bound
    bool paged;
  } cases[] = {
      {R"("limit":null,"client_cols":null,"tail_rows":5)", 5, true},
      {R"("limit":null,"client_cols":120,"tail_rows":null)", 0, false},
  };
  json::Value tail;
  for (const auto& c : cases) {
    auto answer = history(session_, c.form);
    ASSERT_FALSE(answer.empty()) << c.form;
    const auto rows = all_lines(answer);
    if (c.max_rows) {
      EXPECT_LE(rows.size(), c.max_rows) << c.form;
    }
    // A terminal's screen is rendered at its own width, whatever the viewer's.
    EXPECT_EQ(field(answer.back(), "snapshot_cols"), "80") << c.form;
    EXPECT_EQ(field(answer.back(), "snapshot_rows"), "24") << c.form;
    EXPECT_EQ(field(answer.back(), "total_rows") != "null", c.paged) << c.form;
    std::string screen;
    for (const auto& r : rows) screen += r + "\n";
    EXPECT_NE(screen.find("row40"), std::string::npos) << c.form << "\n" << screen;
    if (c.paged) {
      tail = answer.back();
    } else {
      // The whole screen holds the first rows too (scrolled back).
      EXPECT_TRUE(std::regex_search(screen, std::regex("row1[^0-9]"))) << screen;
    }
  }

  // A page before the tail, cut from the snapshot the tail fetch made.
  const std::string generation = field(tail, "generation"), start = field(tail, "start_row");
  ASSERT_NE(generation, "null");
  client_->send_text(R"({"type":"get_session_history_page","session_id":")" + session_ +
                     R"(","client_cols":null,"generation":)" + generation + R"(,"before_row":)" + start +
                     R"(,"max_rows":3})");
  auto page = parsed(client_->next_of_type("session_history_page"));
  EXPECT_EQ(field(page, "stale"), "false");
  EXPECT_EQ(lines_of(page).size(), 3u);
  EXPECT_EQ(field(page, "start_row"), std::to_string(std::stoull(start) - 3));
  client_->send_text(R"({"type":"get_session_history_page","session_id":")" + session_ +
                     R"(","client_cols":null,"generation":)" + std::to_string(std::stoull(generation) + 1000) +
                     R"(,"before_row":)" + start + R"(,"max_rows":3})");
  EXPECT_EQ(field(parsed(client_->next_of_type("session_history_page")), "stale"), "true");

  // A session this node never had: an empty answer, not an error.
  auto unknown = history(Uuid::v4().to_string(), R"("limit":null,"client_cols":90,"tail_rows":null)");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_TRUE(lines_of(unknown[0]).empty());
}

}  // namespace
}  // namespace wendro::daemon::process_test
