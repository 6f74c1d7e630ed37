// The text side of the output capture: streamed deltas merged, the notes it writes, and the
// conversation so far rebuilt from the transcript for a fresh provider conversation.

#include "daemon/agent/turns/capture.hpp"

#include <fmt/format.h>

#include "daemon/agent/turns/lines.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace {

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

// A limit in bytes, because it is compared with std::string::size(). Each section's heading and
// trailing blank line count towards it; the handoff and the text around the history do not.
constexpr std::size_t kFreshHistoryChars = 40'000;

// A claude text or thinking delta: {"event":{"delta":{"text"|"thinking":…,"type":…},"index":N,
// "type":"content_block_delta"},"type":"stream_event"} and its parent tool use.
struct TextDelta {
  std::string key;  // what must agree for two deltas to merge
  // Names the delta member that holds the text, "text" or "thinking"; the merge writes the joined
  // text back under it.
  std::string member;
  std::string text;
};

// Each check that fails returns none, which makes coalesce_live_line append the line unmerged. A
// result therefore proves that "event" and "delta" are objects and that the text is a string.
std::optional<TextDelta> text_delta_of(const json::Value& v) {
  if (capture_line_type(v) != "stream_event") return std::nullopt;
  const auto* event = v.find("event");
  if (!event || !event->is_object() || capture_line_type(*event) != "content_block_delta") return std::nullopt;
  const auto* delta = event->find("delta");
  if (!delta || !delta->is_object()) return std::nullopt;
  const auto dtype = capture_line_type(*delta);
  const char* member = dtype == "text_delta" ? "text" : dtype == "thinking_delta" ? "thinking" : nullptr;
  if (!member) return std::nullopt;
  const auto* text = delta->find(member);
  if (!text || !text->is_string()) return std::nullopt;
  const auto* index = event->find("index");
  const auto* parent = v.find("parent_tool_use_id");
  // Index and parent are compared as JSON text, so an absent member differs from a null one: a
  // text delta at index 0 gives "text_delta/0/null" with a null parent and "text_delta/0/" without
  // the member.
  return TextDelta{std::string(dtype) + "/" + (index ? json::to_compact(*index) : "") + "/" +
                       (parent ? json::to_compact(*parent) : ""),
                   member, text->as_string()};
}

}  // namespace

// Compares only with the last line of the batch, so text never moves across a line of another
// kind: two deltas with a tool line between them stay three lines. A line that does not parse or
// match is appended unchanged.
void coalesce_live_line(std::vector<std::string>& batch, std::string line) {
  if (!batch.empty()) {
    auto next = json::parse(line);
    auto last = json::parse(batch.back());
    if (next && last) {
      auto a = text_delta_of(*last);
      auto b = text_delta_of(*next);
      if (a && b && a->key == b->key) {
        // The older line is the base, so the newer one contributes its text and nothing else:
        // "Hel" followed by "lo" leaves one line with "Hello". The as_object calls below rely on
        // the shape text_delta_of has already checked.
        auto merged = *last;
        for (auto& m : merged.as_object())
          if (m.key == "event")
            for (auto& e : m.value.as_object())
              if (e.key == "delta")
                for (auto& d : e.value.as_object())
                  if (d.key == a->member) d.value = json::Value(a->text + b->text);
        batch.back() = json::to_compact(merged);
        return;
      }
    }
  }
  batch.push_back(std::move(line));
}

// Written as a "stderr" entry, a type is_bookkeeping_type lists, so the notice does not count as
// reply content.
std::string lost_output_line(std::uint64_t lost) {
  const std::string text = fmt::format(
      "Wendro fell behind this agent's output and lost {} output frames; the reply may be missing parts.", lost);
  return json::to_canonical(json::Value(json::Object{{"data", json::Value(text)}, {"type", json::Value("stderr")}}));
}

server_message::AgentIdle reply_ready_notice(const db::AgentInfoRow& agent, const Uuid& session_id) {
  // A title of spaces shows nothing: the notice names the chat then.
  const bool untitled = text::trim_unicode_space(agent.title).empty();
  // An agent id that does not parse as a UUID leaves agent_id empty, and idle_notification then
  // keys the record by session. With no title here, it builds one from the name, such as "Chat
  // finished".
  return server_message::AgentIdle{.session_id = session_id,
                                   .agent_id = Uuid::parse(agent.id) ? std::optional<Uuid>(*Uuid::parse(agent.id)) : std::nullopt,
                                   .session_name = untitled ? std::string("Chat") : agent.title,
                                   .working_dir = agent.workspace_dir,
                                   .detail = "Reply is ready",
                                   .title = std::nullopt};
}

// Works in two passes: forward over the transcript to collect messages since the last fresh start,
// then backward over those messages to keep the newest ones that fit. None means there is neither
// a message nor a handoff to pass on.
std::optional<std::string> build_conversation_text(AgentProvider provider, const std::vector<std::string>& lines) {
  struct Message {
    bool user;
    std::string text;
  };
  std::vector<Message> messages;
  std::optional<std::string> handoff;
  for (const auto& raw : lines) {
    auto v = json::parse(raw);
    if (!v || !v->is_object()) continue;
    const auto type = capture_line_type(*v);
    // A fresh start discards everything collected so far, since the provider conversation began
    // anew there. Only its handoff text carries over, and a marker without one also clears an
    // earlier handoff.
    if (type == "wendro_fresh_start") {
      messages.clear();
      handoff.reset();
      if (const auto* h = v->find("handoff"); h && h->is_string()) handoff = h->as_string();
    } else if (type == "wendro_user") {
      if (const auto* t = v->find("text"); t && t->is_string()) messages.push_back({true, t->as_string()});
    } else if (provider == AgentProvider::Claude && type == "assistant" && !v->find("parent_tool_use_id")) {
      const auto* content = session::json_at(*v, "/message/content");
      if (!content || content->kind() != json::Kind::array) continue;
      std::string text;
      for (const auto& block : content->as_array())
        if (block.is_object() && capture_line_type(block) == "text")
          if (const auto* t = block.find("text"); t && t->is_string()) text += t->as_string();
      if (text.empty()) continue;
      // Assistant lines that follow each other become one message, so "A" and "B" read as "A", a
      // blank line and "B" under a single heading.
      if (!messages.empty() && !messages.back().user) messages.back().text += "\n\n" + text;
      else messages.push_back({false, text});
    }
  }
  if (messages.empty() && !handoff) return std::nullopt;
  std::string out;
  if (handoff)
    out += "<wendro-handoff>\nThis agent was restarted in a fresh conversation to keep its context small. Your handoff "
           "from the earlier conversation follows; treat it as what you know about the work so far. Do not mention this "
           "note.\n\n" + *handoff + "\n</wendro-handoff>\n\n";
  // A handoff with no later messages is returned alone, without an empty history block.
  if (messages.empty()) return out;
  std::vector<std::string> sections;
  std::size_t used = 0;
  bool cut = false;
  // Goes from newest to oldest so that the oldest messages are the ones dropped. With sections of
  // 15,000, 20,000 and 10,000 bytes, oldest first, the last two use 30,000; the first would make
  // 45,000 and is left out.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    std::string section = std::string("### ") + (it->user ? "User" : "Assistant") + "\n" + it->text + "\n\n";
    // Stops at the first section that does not fit instead of trying smaller, older ones, so the
    // history has no gap in the middle. A total of exactly 40,000 still fits.
    if (used + section.size() > kFreshHistoryChars) {
      cut = true;
      break;
    }
    used += section.size();
    sections.push_back(std::move(section));
  }
  out += "<wendro-chat-history>\nThis agent continued on another cluster node or in a new agent session, so you do not "
         "remember its earlier messages. They are below, oldest first.";
  if (cut) out += " Older messages were left out to save space.";
  out += "\n\n";
  // The sections were stored newest first; reading them backward restores the order the
  // introduction promises.
  for (auto it = sections.rbegin(); it != sections.rend(); ++it) out += *it;
  out += "</wendro-chat-history>";
  return out;
}

// Supplies context only when the provider has no conversation to resume. A failed read is logged
// and gives none, so the caller sees the same result as for an agent without history.
std::optional<std::string> fresh_conversation_context(db::Database* db, const db::AgentInfoRow& agent) {
  if (agent.provider == AgentProvider::OpenRouter || !db) return std::nullopt;
  auto history_unreadable = [&](const Error& error) {
    agent_log().warn("could not read agent history for a fresh conversation",
                     {kv("agent_id", agent.id), kv("error", error.to_string())});
    return std::nullopt;
  };
  auto conversation = db::get_agent_conversation_id(*db, agent.id);
  // Two layers are checked: the outer value says whether the read worked, the inner one whether a
  // conversation id is stored.
  if (!conversation) return history_unreadable(conversation.error());
  if (*conversation) return std::nullopt;  // the program resumes that conversation
  auto lines = db::load_agent_transcript_lines(*db, agent.id);
  if (!lines) return history_unreadable(lines.error());
  // Only the newest user entry decides; the break keeps an older factory turn from suppressing the
  // context of a later ordinary one.
  for (auto it = lines->rbegin(); it != lines->rend(); ++it) {
    if (!is_daemon_user_entry(*it)) continue;
    // A factory item's turn carries its own context.
    if (auto v = json::parse(*it); v && v->is_object())
      if (const auto* f = v->find("from_factory"); f && f->is_bool() && f->as_bool()) return std::nullopt;
    break;
  }
  return build_conversation_text(agent.provider, *lines);
}

// The view points into `v` and must not outlive it. A value that is no object, or has no string
// "type", gives an empty view, so callers can compare without checking first.
std::string_view capture_line_type(const json::Value& v) {
  const auto* t = v.is_object() ? v.find("type") : nullptr;
  return t && t->is_string() ? std::string_view(t->as_string()) : std::string_view();
}

}  // namespace wendro::daemon::agent
