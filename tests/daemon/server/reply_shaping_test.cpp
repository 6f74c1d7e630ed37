// The last step of handlers: a peer's answer passed on or refused as unreadable, and a one-reply
// handler's failure as its error reply.

#include <gtest/gtest.h>

#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/reply_shaping.hpp"
#include "protocol/agent/providers/names.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::server {
namespace {

std::string json_of(const std::vector<ServerMessage>& replies) {
  // A newline ends each reply, so one string comparison checks the number and order of the replies
  // as well as their text.
  std::string out;
  for (const auto& r : replies) out += to_json(r) + "\n";
  return out;
}

TEST(ReplyShaping, AnUnreadablePeerAnswerIsOneErrorAndOneLogLine) {
  // Set up before the call under test, so that the line it logs can be read back.
  log::Capture capture;
  // The text is no JSON, so the reader's failure is what gets passed in; the kind name serves the
  // log line, while the reply stays general.
  auto replies = peer_reply_or_invalid(read_server_message_list("not a list"), "ListOsUsers");
  EXPECT_EQ(json_of(replies), R"({"type":"error","message":"invalid response from peer node"})" "\n");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::err);
  EXPECT_EQ(lines[0].target, "wendro_daemon::server");
  EXPECT_TRUE(lines[0].line.starts_with("failed to parse peer ListOsUsers response")) << lines[0].line;
  // The parse error itself goes to the log; the exact reply above shows that the client does not
  // get it.
  EXPECT_NE(lines[0].line.find("error="), std::string::npos) << lines[0].line;
}

TEST(ReplyShaping, AReadablePeerAnswerPassesUnchangedErrorsIncluded) {
  log::Capture capture;
  const std::string peer = R"([{"type":"error","message":"no such user"},{"type":"error","message":"again"}])";
  // Errors inside a well-formed list are the peer's real answer: both pass through in order, and
  // nothing is logged.
  auto replies = peer_reply_or_invalid(read_server_message_list(peer), "GetDaemonLog");
  EXPECT_EQ(json_of(replies), R"({"type":"error","message":"no such user"})" "\n"
                              R"({"type":"error","message":"again"})" "\n");
  EXPECT_TRUE(capture.lines().empty());
}

TEST(ReplyShaping, OneReplyOrItsErrorReply) {
  auto ok = error_reply_or_value(ServerMessage::of(ServerMessageKind::KeepaliveAck));
  EXPECT_EQ(ok.kind, ServerMessageKind::KeepaliveAck);
  // Context goes in front of the cause: "disk full" with the context "saving the file" becomes
  // "saving the file: disk full".
  auto failed = error_reply_or_value(std::unexpected(Error("disk full").context("saving the file")));
  EXPECT_EQ(to_json(failed), R"({"type":"error","message":"saving the file: disk full"})");
}

TEST(ReplyShaping, ProviderDisplayNames) {
  EXPECT_EQ(provider_display_name(AgentProvider::Claude), "Claude Code");
  EXPECT_EQ(provider_display_name(AgentProvider::Codex), "Codex");
  EXPECT_EQ(provider_display_name(AgentProvider::OpenCode), "OpenCode");
  EXPECT_EQ(provider_display_name(AgentProvider::OpenRouter), "OpenRouter");
}

}  // namespace
}  // namespace wendro::daemon::server
