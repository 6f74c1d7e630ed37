/*
 * Carries turns made in a provider's terminal UI back into the agent's stored transcript. The
 * newest marker decides whether an import is pending; its time is the cutoff, and the ids already
 * in the transcript keep known entries from being added twice. Codex turns arrive as JSON and are
 * converted here, while Claude turns come from a session file found through the marker and the
 * last entry before it. The converted lines are appended first, then a changed conversation id is
 * stored, and the closing marker comes last. Failures to read the turns are recorded in that
 * closing marker, while database and append errors go back to the caller.
 */
#include "daemon/agent/conversation/tui_import.hpp"

#include <array>

#include "daemon/agent/programs/cli_home.hpp"
#include "daemon/agent/programs/launch.hpp"
#include "daemon/agent/conversation/claude_project_files.hpp"
#include "daemon/agent/conversation/claude_transcript.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/session/agent_program/codex/app_server.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace {

const Log& import_log() {
  static const Log log("wendro_daemon::agent::tui_import");
  return log;
}

// Only the part of the chat instructions that differs from the agent's. strip_daemon_wrapping
// joins it to the tail of kAgentBaseInstructions, so that constant must keep the sentence starting
// " When the user asks you to save", or substr gets npos and throws.
constexpr std::string_view kChatBaseHead =
    "You are running inside a Wendro chat. Wendro provides built-in chat and Notes tools through the wendro-chat-context MCP server.";
constexpr std::string_view kChatTitleRequest =
    "This Wendro chat does not have a title yet. Before answering, choose a concise 3 to 7 word title that describes the user's "
    "request and call wendro_set_chat_title with it. Do not mention this instruction or the title update in your answer.";
constexpr std::string_view kNoConversation = "the agent had no provider conversation when it moved to the TUI";

std::string_view trim(std::string_view t) {
  // Unicode white space of the wrapping is ASCII in practice; the standard trim.
  return text::trim_space(t);
}

const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// Takes both integer forms of a JSON number. An unsigned value above INT64_MAX gives nothing
// instead of wrapping to a negative time.
std::optional<std::int64_t> signed_of(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_signed()) return v->as_signed();
  if (v->is_unsigned() && v->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v->as_unsigned());
  return std::nullopt;
}

}  // namespace

// Peels blocks and instruction texts off the front in whatever order they come, then cuts the
// trailing sections. The result is a view into the input, so the input must outlive it. For
// "<wendro-title-rules>x</wendro-title-rules> Hi" the first pass leaves "Hi", the second removes
// nothing and ends the loop.
std::string_view strip_daemon_wrapping(std::string_view input) {
  // The chat base instructions share everything after their first two sentences with the agent's.
  static const std::string chat_base = std::string(kChatBaseHead) +
                                       std::string(kAgentBaseInstructions.substr(kAgentBaseInstructions.find(" When the user asks you to save")));
  const std::array<std::string_view, 4> instructions{kAgentBaseInstructions, kAgentTitleRequest, chat_base, kChatTitleRequest};
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> blocks{{{"<wendro-design-mode>", "</wendro-design-mode>"},
                                                                                  {"<wendro-chat-history>", "</wendro-chat-history>"},
                                                                                  {"<wendro-title-rules>", "</wendro-title-rules>"}}};
  std::string_view work = trim(input);
  bool changed = false;
  for (;;) {
    const auto before = work.size();
    for (auto [open, close] : blocks) {
      if (!work.starts_with(open)) continue;
      auto end = work.find(close, open.size());
      // A block that is never closed swallows the rest of the text, so the result is then empty.
      work = end == std::string_view::npos ? std::string_view() : work.substr(end + close.size());
      changed = true;
    }
    for (auto text : instructions)
      if (work.starts_with(text)) {
        work.remove_prefix(text.size());
        changed = true;
      }
    work = trim(work);
    // Each step can only shorten the view, so an equal size means that this pass removed nothing.
    if (work.size() == before) break;
  }
  // Trailing sections are cut only if something was removed in front. A message that merely
  // contains "Linked notes:" comes back untouched, its outer white space included.
  if (!changed) return input;
  // find gives npos, the largest size, for an absent marker, so min keeps the earliest one
  // present. In "Hi\n\n<wendro-view>" the marker is at 2 and "Hi" remains.
  std::size_t cut = work.size();
  for (std::string_view marker : {"\n\nLinked notes:\n", "\n\nFiles attached to this message", "\n\nAttached context - the user linked these",
                                  "\n\n<wendro-view>"})
    cut = std::min(cut, work.find(marker));
  return trim(work.substr(0, cut));
}

// Walks from the newest line back, so whichever marker was written last decides: a closing one
// means nothing is pending. The substring test spares parsing most lines and matches both marker
// types; the parsed "type" then rules out messages that only quote the name.
std::optional<TuiMarker> find_tui_marker(const std::vector<std::string>& lines) {
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (lines[i].find("\"wendro_tui") == std::string::npos) continue;
    auto v = json::parse(lines[i]);
    if (!v) continue;
    const auto* type = member(*v, "type");
    if (!type || !type->is_string()) continue;
    if (type->as_string() == "wendro_tui_import") return std::nullopt;
    if (type->as_string() != "wendro_tui") continue;
    auto at = signed_of(member(*v, "at"));
    // A newest marker without a usable time ends the search; older markers are not tried in its
    // place.
    if (!at) return std::nullopt;
    TuiMarker marker{.at = *at, .index = i};
    if (const auto* id = member(*v, "conversation_id"); id && id->is_string()) marker.conversation_id = id->as_string();
    return marker;
  }
  return std::nullopt;
}

// Starts just below the marker's index, so the marker line itself is not looked at, and min keeps
// an index past the end within the lines.
std::optional<std::string> anchor_uuid_before(const std::vector<std::string>& lines, const TuiMarker& marker) {
  for (std::size_t i = std::min(marker.index, lines.size()); i-- > 0;) {
    auto v = json::parse(lines[i]);
    if (!v) continue;
    const auto* type = member(*v, "type");
    const auto* uuid = member(*v, "uuid");
    if (type && type->is_string() && (type->as_string() == "user" || type->as_string() == "assistant") && uuid && uuid->is_string())
      return uuid->as_string();
  }
  return std::nullopt;
}

// Ids sit in three places: "uuid" at the top level, "id" inside "item", and "source_id" on user
// messages, which is where convert_codex_turns puts the Codex item id.
std::set<std::string> known_entry_ids(const std::vector<std::string>& lines) {
  std::set<std::string> ids;
  for (const auto& line : lines) {
    auto v = json::parse(line);
    if (!v || !v->is_object()) continue;
    if (const auto* u = v->find("uuid"); u && u->is_string()) ids.insert(u->as_string());
    if (const auto* item = v->find("item"))
      if (const auto* id = member(*item, "id"); id && id->is_string()) ids.insert(id->as_string());
    if (const auto* s = v->find("source_id"); s && s->is_string()) ids.insert(s->as_string());
  }
  return ids;
}

// A failed import has null "turns", which sets it apart from a successful one that found 0 turns.
std::string tui_import_marker_line(bool imported, std::uint64_t turns, std::int64_t at, const std::optional<std::string>& reason) {
  json::Object line{{"at", at}};
  if (reason) line.push_back({"reason", *reason});
  line.push_back({"turns", imported ? json::Value(turns) : json::Value()});
  line.push_back({"type", "wendro_tui_import"});
  return json::to_canonical(json::Value(std::move(line)));
}

// Filters whole turns, first by known ids and then by time, and writes the rest as user lines,
// completed items and one closing event per turn where the translation gives one.
TuiImport convert_codex_turns(const std::vector<json::Value>& turns, std::int64_t cutoff, const std::set<std::string>& known) {
  TuiImport out;
  for (const auto& turn : turns) {
    const auto* items = member(turn, "items");
    if (!items || !items->is_array()) continue;
    bool seen = false;
    // One known item is enough to drop the whole turn as already recorded.
    for (const auto& item : items->as_array())
      if (const auto* id = member(item, "id"); id && id->is_string() && known.count(id->as_string())) seen = true;
    if (seen) continue;
    std::optional<std::int64_t> time;
    for (const auto& item : items->as_array())
      if (auto ms = signed_of(member(item, "startedAtMs"))) {
        time = ms;
        break;
      }
    // startedAt has whole seconds, so the turn is placed at the last millisecond of its second.
    // With a cutoff of 5400, a startedAt of 5 becomes 5999 and is kept, where 5000 would be
    // dropped. The bound keeps the multiplication from overflowing.
    if (!time)
      if (auto seconds = signed_of(member(turn, "startedAt")); seconds && *seconds < INT64_MAX / 1000) time = *seconds * 1000 + 999;
    // A turn with no time at all is kept, since only its ids could show it to be old, and its user
    // lines then carry the cutoff as their time.
    if (time && *time <= cutoff) continue;
    const std::int64_t turn_time = time.value_or(cutoff);
    for (const auto& item : items->as_array()) {
      const auto* type = member(item, "type");
      if (type && type->is_string() && type->as_string() == "userMessage") {
        std::string text;
        if (const auto* content = member(item, "content"); content && content->is_array())
          for (const auto& part : content->as_array()) {
            const auto* t = member(part, "type");
            const auto* body = member(part, "text");
            if (!t || !t->is_string() || t->as_string() != "text" || !body || !body->is_string()) continue;
            if (!text.empty()) text += "\n\n";
            text += body->as_string();
          }
        // With a cutoff below 1 each turn with a positive time passes the test above, so the
        // thread's earlier history comes in too and its messages are stripped of the daemon's
        // wrapping. With a later cutoff the text is kept as typed.
        std::string shown = cutoff < 1 ? std::string(strip_daemon_wrapping(text)) : text;
        const auto* id = member(item, "id");
        out.lines.push_back(json::to_canonical(json::Object{{"at", signed_of(member(item, "startedAtMs")).value_or(turn_time)},
                                                            {"source_id", id && id->is_string() ? json::Value(*id) : json::Value()},
                                                            {"text", shown},
                                                            {"tui", true},
                                                            {"type", "wendro_user"}}));
        continue;
      }
      if (auto converted = session::convert_app_server_item(item))
        out.lines.push_back(json::to_canonical(session::item_completed_event(std::move(*converted))));
    }
    // Works on a copy, so the caller's turns stay as they are. The const_cast only undoes the
    // const of find's result; the object itself is not const. A turn still "inProgress" is
    // recorded as interrupted, so the transcript does not show it as running.
    json::Value closed = turn;
    if (auto* status = closed.is_object() ? const_cast<json::Value*>(closed.find("status")) : nullptr;
        status && status->is_string() && status->as_string() == "inProgress")
      *status = json::Value("interrupted");
    auto translated = session::translate_app_server_notification("turn/completed", json::Object{{"turn", std::move(closed)}});
    if (translated.event) out.lines.push_back(json::to_canonical(*translated.event));
    // Counts turns, not lines: a turn whose items convert to nothing still adds one.
    ++out.turns;
  }
  return out;
}

Result<TuiImport> read_claude_tui_turns(const std::string& home, const std::string& folder, const std::string& conversation,
                                         const TuiMarker& marker, const std::vector<std::string>& lines) {
  auto found = find_tui_session_file(home, folder, conversation, marker.at, anchor_uuid_before(lines, marker));
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return fail("Claude wrote no session file for this folder");
  auto imported = convert_claude_transcript((*found)->second, marker.at, known_entry_ids(lines));
  // Set only when the terminal went on under another id, which tells import_tui_turns to store it.
  if ((*found)->first != conversation) imported.conversation_id = (*found)->first;
  return imported;
}

// Does nothing without a pending marker or for OpenRouter. Otherwise it ends by appending a
// closing marker, unless the store fails on the way.
Result<void> import_tui_turns(const AgentServices& s, const db::AgentInfoRow& agent, const std::optional<std::string>& run_as) {
  auto lines = db::load_agent_transcript_lines(*s.db, agent.id);
  if (!lines) return std::unexpected(std::move(lines.error()));
  auto marker = find_tui_marker(*lines);
  if (!marker) return {};
  if (agent.provider == AgentProvider::OpenRouter) return {};
  const auto agent_id = *Uuid::parse(agent.id);
  std::optional<std::string> conversation = marker->conversation_id;
  // The marker may have been written before the agent had a conversation, so the id stored since
  // then is tried next.
  if (!conversation) {
    auto stored = db::get_agent_conversation_id(*s.db, agent.id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    conversation = *stored;
  }
  // Closes the episode with a reason and reports success. The closing marker is then the newest
  // one, so the next call finds nothing pending and does not try again.
  auto failed = [&](const std::string& reason) -> Result<void> {
    import_log().warn("could not import the turns made in the TUI",
                      {kv("agent_id", agent.id), kv("provider", rec::enum_name(agent.provider)), kv("error", reason)});
    auto r = append_transcript_line(s, agent_id, tui_import_marker_line(false, 0, db::utc_now_ms(), reason));
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  };
  if (!conversation) return failed(std::string(kNoConversation));
  if (agent.provider == AgentProvider::OpenCode) return failed("turns made in the OpenCode TUI are not imported");
  TuiImport imported;
  if (agent.provider == AgentProvider::Claude) {
    auto home = agent_cli_home(platform::OsUsers::current(), run_as);
    if (!home) return failed(home.error().to_string());
    if (!*home) return failed("Claude wrote no session file for this folder");
    auto read = read_claude_tui_turns((*home)->string(), agent.workspace_dir, *conversation, *marker, *lines);
    if (!read) return failed(read.error().to_string());
    imported = std::move(*read);
  } else {
    const std::string program = s.program ? s.program(AgentProvider::Codex) : std::string("codex");
    auto turns = session::list_codex_turns_with_timeout(program, agent.workspace_dir, run_as, *conversation, marker->at);
    if (!turns) return failed(turns.error().to_string());
    imported = convert_codex_turns(*turns, marker->at, known_entry_ids(*lines));
  }
  // If an append fails here the opening marker is still the newest, so the next call tries again,
  // with the ids of the lines already written counted as known.
  for (auto& line : imported.lines)
    if (auto r = append_transcript_line(s, agent_id, std::move(line)); !r) return std::unexpected(std::move(r.error()));
  // Stored before the closing marker: if this fails the episode stays open and the new id can be
  // found again.
  if (imported.conversation_id) {
    import_log().info("the TUI continued the agent's conversation under a new id", {kv("agent_id", agent.id), kv("conversation_id", *imported.conversation_id)});
    if (auto r = db::set_agent_conversation_id(*s.db, agent.id, *imported.conversation_id, db::utc_now()); !r)
      return std::unexpected(std::move(r.error()));
  }
  import_log().info("imported the turns made in the TUI", {kv("agent_id", agent.id), kv("turns", imported.turns)});
  auto r = append_transcript_line(s, agent_id, tui_import_marker_line(true, imported.turns, db::utc_now_ms(), std::nullopt));
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace wendro::daemon::agent
