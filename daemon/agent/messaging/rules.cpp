#include "daemon/agent/messaging/rules.hpp"

#include "protocol/agent/transcript/helpers.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace {
constexpr auto kRateWindow = std::chrono::seconds(60);
}

std::string format_agent_message_prompt(std::string_view sender_title, const Uuid& sender_id, std::string_view text) {
  std::string out = "[Message from agent \"";
  out += sender_title;
  out += "\" (agent id ";
  out += sender_id.to_string();
  out += "), sent by its agent, not by the user. If that agent waits on you, your final reply in this turn is what it "
         "receives.]\n\n";
  out += text;
  return out;
}

std::uint32_t latest_user_turn_hops(const std::vector<std::string>& transcript_lines) {
  for (auto it = transcript_lines.rbegin(); it != transcript_lines.rend(); ++it) {
    auto v = parse_json_line(*it);
    if (!v || !v->is_object()) continue;
    const auto* type = v->find("type");
    if (!type || !type->is_string() || type->as_string() != "wendro_user") continue;
    const auto* from = v->find("from_chat");
    if (!from || !from->is_object()) return 0;
    const auto* hops = from->find("hops");
    if (!hops || !hops->is_unsigned() || hops->as_unsigned() > UINT32_MAX) return 0;
    return static_cast<std::uint32_t>(hops->as_unsigned());
  }
  return 0;
}

bool same_account(const std::optional<std::string>& a, const std::optional<std::string>& b,
                  std::string_view daemon_account) {
  const std::string_view x = a ? std::string_view(*a) : daemon_account;
  const std::string_view y = b ? std::string_view(*b) : daemon_account;
  return x == y || text::iequals_ascii(x, y);
}

std::string agent_title_or_default(std::string_view title) {
  const auto t = text::trim_space(title);
  return t.empty() ? std::string("Chat") : std::string(t);
}

std::string agent_name_in_text(std::string_view title, std::string_view id) {
  const auto t = text::trim_space(title);
  if (t.empty()) return std::string(id);
  return "\"" + std::string(t) + "\"";
}

std::string agent_display_label(std::string_view title, std::string_view id) {
  const auto t = text::trim_space(title);
  if (t.empty()) return "agent " + std::string(id);
  return "\"" + std::string(t) + "\"";
}

std::string idle_notification_text(const std::optional<std::string>& last_reply) {
  if (!last_reply || text::trim_space(*last_reply).empty()) return "Finished its turn without a text reply.";
  std::string out = "Finished its turn. Its last reply:\n\n";
  if (last_reply->size() <= kIdleReplyMaxBytes) return out + *last_reply;
  std::size_t cut = kIdleReplyCutBytes;
  // Back off continuation bytes so that the cut never splits a character.
  while (cut > 0 && (static_cast<unsigned char>((*last_reply)[cut]) & 0xC0) == 0x80) --cut;
  out.append(*last_reply, 0, cut);
  out += " [...]";
  return out;
}

Result<void> AgentMessageRate::check(const Uuid& from, const Uuid& to, std::string_view text, Instant now) {
  std::lock_guard guard(mutex_);
  auto& sent = sent_[from];
  while (!sent.empty() && now - sent.front() >= kRateWindow) sent.pop_front();
  for (auto it = last_text_.begin(); it != last_text_.end();)
    it = now - it->second >= kRateWindow ? last_text_.erase(it) : std::next(it);
  if (sent.size() >= kAgentMessagesPerMinute)
    return failf("rate limit: an agent may send at most {} messages a minute to other agents; wait and try again",
                 kAgentMessagesPerMinute);
  auto key = std::make_tuple(from, to, std::string(text));
  if (last_text_.contains(key))
    return fail("duplicate message dropped: the same text went to this agent less than a minute ago");
  sent.push_back(now);
  last_text_.emplace(std::move(key), now);
  return {};
}

}  // namespace wendro::daemon::agent
