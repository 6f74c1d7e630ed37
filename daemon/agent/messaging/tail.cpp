#include "daemon/agent/messaging/tail.hpp"

#include <algorithm>

#include "protocol/agent/transcript/turns.hpp"
#include "protocol/agent/transcript/helpers.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::agent {

namespace {

AgentTailTurn user_turn(const json::Value& line, Timestamp at) {
  AgentTailTurn turn{.role = "user", .text = {}, .at = at, .from_agent_title = std::nullopt};
  if (const auto* text = line.find("text"); text && text->is_string()) turn.text = text->as_string();
  if (const auto* from = line.find("from_chat"))
    if (auto sender = rec::read<AgentFromAgent>(*from)) turn.from_agent_title = sender->title;
  return turn;
}

// Cut at the last character boundary at or below the cut point, marked.
void cap_turn_text(std::string& text) {
  if (text.size() <= kAgentTailTurnMaxBytes) return;
  std::size_t cut = kAgentTailTurnCutBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += " [...]";
}

}  // namespace

std::vector<AgentTailTurn> conversation_turns(AgentProvider provider, const std::vector<AgentTranscriptEntry>& entries) {
  std::vector<AgentTailTurn> turns;
  for (const auto& entry : entries) {
    auto line = parse_json_line(entry.line);
    if (!line) continue;
    const auto* type = line->find("type");
    if (type && type->is_string() && type->as_string() == "wendro_user") {
      turns.push_back(user_turn(*line, entry.recorded_at));
      continue;
    }
    auto text = extract_message_text(provider, *line);
    if (!text) continue;
    if (!turns.empty() && turns.back().role == "assistant") {
      turns.back().text += "\n\n" + *text;
      turns.back().at = entry.recorded_at;
    } else {
      turns.push_back({.role = "assistant", .text = std::move(*text), .at = entry.recorded_at, .from_agent_title = std::nullopt});
    }
  }
  return turns;
}

std::vector<AgentTailTurn> tail_turns(std::vector<AgentTailTurn> turns, std::uint32_t last_n) {
  const std::size_t wanted = std::clamp<std::uint32_t>(last_n, 1, kAgentTailMaxTurns);
  std::vector<AgentTailTurn> kept;
  std::size_t total = 0;
  for (auto it = turns.rbegin(); it != turns.rend() && kept.size() < wanted; ++it) {
    cap_turn_text(it->text);
    total += it->text.size();
    if (total > kAgentTailMaxBytes && !kept.empty()) break;
    kept.push_back(std::move(*it));
  }
  std::ranges::reverse(kept);
  return kept;
}

Result<server_message::AgentTail> read_agent_conversation(const AgentServices& s, const Uuid& agent_id, std::uint32_t last_n) {
  if (!s.db) return fail("agent storage is unavailable");
  const std::string id = agent_id.to_string();
  auto agent = db::load_agent(*s.db, id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  if (!*agent) return failf("agent {} not found", id);
  if ((*agent)->workspace_kind == AgentWorkspaceKind::Assistant)
    return fail("the Wendro Assistant's agents are not readable by other agents");
  auto entries = db::load_agent_transcript(*s.db, id);
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto turns = tail_turns(conversation_turns((*agent)->provider, *entries), last_n);
  return server_message::AgentTail{agent_id, std::move(turns)};
}

}  // namespace wendro::daemon::agent
