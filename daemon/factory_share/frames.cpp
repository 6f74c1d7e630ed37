/*
 * Turns the text frames a guest receives from a share's home into server messages.
 * next_share_reply reads the connection until parse_share_reply accepts a frame, or until the
 * connection ends or fails, so its callers do not see the frames passed over in between.
 */
#include "daemon/factory_share/frames.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "daemon/factory_share/services.hpp"
#include "util/client_auth/connect_node.hpp"
#include "util/json/parser.hpp"

#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/factory/factory.hpp"

namespace wendro::factory_share {

namespace {

constexpr std::array<std::string_view, 14> kReplies{
    "error",         "auth_result",          "keepalive_ack",            "factory_board",       "factory_files",
    "factory_file_text", "factory_repo_rules", "factory_repos",          "factory_inspection",  "factory_action_result",
    "factory_error", "factory_card_journal", "factory_card_entry_added", "factory_share_joined"};

}  // namespace

// The type is checked against kReplies before decoding, so a kind missing from that list is
// dropped even when it is well formed.
std::optional<ServerMessage> parse_share_reply(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* type = doc->find("type");
  if (!type || !type->is_string()) return std::nullopt;
  const std::string kind = type->as_string();
  if (std::find(kReplies.begin(), kReplies.end(), kind) == kReplies.end()) return std::nullopt;
  auto message = read_server_message_value(*doc);
  if (message) return std::move(*message);
  // Only the key's presence counts. With it, an undecodable reply becomes an error that can settle
  // the waiting request at once; without it nobody waits, and the frame is dropped.
  if (!doc->find("request_id")) return std::nullopt;
  share_log().warn("could not read a factory share reply", {log::kv("kind", kind)});
  return ServerMessage::make(server_message::Error{fmt::format("could not read the sharing node's {} reply", kind)});
}

boost::asio::awaitable<ShareRead> next_share_reply(client_auth::ConnectedNode& connection) {
  for (;;) {
    chunked::WsPoll got = co_await connection.link().receive();
    if (std::holds_alternative<chunked::WsEnd>(got)) co_return ShareClosed{};
    if (const auto* error = std::get_if<Error>(&got)) co_return "connection to the sharing node failed: " + error->to_string();
    const auto* message = std::get_if<chunked::WsMessage>(&got);
    if (!message) continue;
    if (message->kind == chunked::WsMessage::Kind::close) co_return ShareClosed{};
    // Frames other than text and close are skipped without ending the read.
    if (message->kind != chunked::WsMessage::Kind::text) continue;
    if (auto reply = parse_share_reply(message->data)) co_return std::move(*reply);
  }
}

}  // namespace wendro::factory_share
