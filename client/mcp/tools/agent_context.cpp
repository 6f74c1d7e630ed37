/*
 * Carries out the tools with which an agent sets its own title or proposes an action to the user.
 * Both check their arguments before sending, make one `tool_roundtrip` and word the reply as text.
 * They differ in what they are given: the title tool gets the agent's id and borrows an open
 * connection, which it leaves open, while the proposal reads the id from the environment and opens
 * and closes a connection itself.
 */
#include "client/mcp/tools/agent_context.hpp"

#include <fmt/format.h>

#include "client/mcp/tool_args.hpp"
#include "client/session_env.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/text/utf8.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;

namespace {

// Counted in UTF-8 units after trimming, not in bytes.
constexpr std::size_t kTitleLimit = 64;
// ASCII blanks only: a wider space such as U+00A0 is not trimmed and counts as a character.
constexpr std::string_view kSpace = " \t\n\r\f\v";

// C0 and C1 controls and DEL: U+0000-U+001F and U+007F-U+009F.
bool is_control(std::string_view unit) {
  // Needs a unit of at least one byte. The cast matters where char is signed: a byte from 0x80 up
  // would be negative there and pass the `< 0x20` test.
  const auto b = static_cast<unsigned char>(unit[0]);
  if (unit.size() == 1) return b < 0x20 || b == 0x7F;
  // U+0080 to U+009F are encoded as C2 80 to C2 9F, so U+0085 (C2 85) is a control and U+00A0 (C2
  // A0) is not.
  return unit.size() == 2 && b == 0xC2 && static_cast<unsigned char>(unit[1]) <= 0x9F;
}

}  // namespace

Result<std::string> read_title_arg(const json::Value& arguments) {
  const json::Value* v = arguments.is_object() ? arguments.find("title") : nullptr;
  if (!v || !v->is_string()) return fail("title is required");
  std::string_view title = v->as_string();
  const auto first = title.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return fail("title cannot be empty");
  // `first` was found, so a last non-blank exists too and the length cannot wrap. For "  ab " the
  // positions are 2 and 3, which gives a length of 2.
  title = title.substr(first, title.find_last_not_of(kSpace) - first + 1);
  std::size_t characters = 0;
  bool control = false;
  for (std::size_t at = 0; at < title.size(); ++characters) {
    const auto unit = text::next_utf8_unit(title.substr(at));
    // A unit of size 0 still moves on by one byte and counts as one character; otherwise the loop
    // would never end.
    const std::size_t size = unit.size == 0 ? 1 : unit.size;
    control = control || is_control(title.substr(at, size));
    at += size;
  }
  // Exactly 64 characters pass. The control flag is only looked at afterwards, so a title with
  // both faults is reported as too long.
  if (characters > kTitleLimit) return failf("title cannot exceed {} characters", kTitleLimit);
  if (control) return fail("title cannot contain control characters");
  return std::string(title);
}

Task<Result<std::string>> set_agent_title_tool(const json::Value& arguments, DaemonConnection& connection,
                                               const Uuid& self) {
  auto title = read_title_arg(arguments);
  if (!title) co_return std::unexpected(std::move(title.error()));
  // Updates of other agents may come first: only this agent's ends the wait.
  const DaemonConnection::Accepts ours = [self](const ServerMessage& m) {
    // False makes `wait_for_reply` drop the message and read on.
    const auto* updated = m.get<sm::AgentUpdated>();
    return updated && updated->agent.id == self;
  };
  ClientMessage rename = ClientMessage::make(cm::RenameAgent{.agent_id = self, .title = *title});
  auto reply = co_await tool_roundtrip(connection, std::move(rename), ours);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // No null check is needed: `error` and `knowledge_error` have become failures by now, so what is
  // left has passed `ours`. The title shown is the one in the daemon's update, not the argument.
  co_return fmt::format("Chat title set to '{}'.", reply->get<sm::AgentUpdated>()->agent.title);
}

Task<Result<std::string>> propose_action_tool(const json::Value& arguments, const ToolConnectSettings& settings) {
  const auto agent = uuid_from_env("AGENT_ID");
  if (!agent) co_return fail("WENDRO_AGENT_ID is not set");
  const json::Value* action_value = arg_member(arguments, "action");
  if (!action_value) co_return fail("action is required");
  auto action = rec::read<AssistantAction>(*action_value);
  if (!action)
    co_return std::unexpected(std::move(action.error()).context("action does not match any action type; see this tool's description"));
  auto summary = required_str_arg(arguments, "summary");
  if (!summary) co_return fail("summary is required");
  auto connection = co_await connect_for_tools(settings);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  const Uuid self = *agent;
  ClientMessage request =
      ClientMessage::make(cm::ProposeAssistantAction{.agent_id = self, .action = std::move(*action), .summary = *summary});
  auto accept = accept_kind(ServerMessageKind::AssistantActionProposed);
  auto reply = co_await tool_roundtrip(*connection, std::move(request), std::move(accept));
  // Closed before the reply is looked at, so that a failed round trip closes the connection as
  // well; the returns below would otherwise skip it.
  co_await connection->close();
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* proposed = reply->get<sm::AssistantActionProposed>();
  if (!proposed) co_return std::unexpected(unexpected_response("ProposeAssistantAction"));
  co_return fmt::format("Action card {} is waiting for the user. Nothing has changed yet. Tell the user to review the card; "
                        "you will see whether they applied or declined it at the start of your next turn.",
                        proposed->action_id.to_string());
}

}  // namespace wendro::client::mcp
