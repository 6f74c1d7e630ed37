/*
 * Resends an agent's latest user message as a new turn. The transcript is searched backwards for
 * that message, a marker line is stored, and the message's text then goes to the agent's session.
 * The search runs twice: once before the settings and runtime steps, so that a request with
 * nothing to retry ends early, and again under the retry lock, whose result is the one sent. If
 * sending fails, a failure line in the session's output ends the turn and the request itself still
 * succeeds.
 */
#include "daemon/agent/turns/retry.hpp"

#include "daemon/agent/record.hpp"
#include "daemon/agent/runtime.hpp"
#include "daemon/agent/config/settings_update.hpp"
#include "daemon/agent/conversation/tui.hpp"
#include "daemon/agent/manage/tables.hpp"
#include "daemon/agent/context/pasted_files.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/agent/turns/lines.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/session/agent_program/agent_failure.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

Result<LastUserMessage> last_user_message(AgentProvider provider, const std::vector<std::string>& lines) {
  if (transcript_tail_failure(provider, lines)) return fail("the reply is still running");
  // The test comes before the decrement, so three lines are visited as 2, 1, 0 and an empty
  // transcript skips the loop. The first match is therefore the newest message.
  for (std::size_t i = lines.size(); i-- > 0;) {
    // A cheap substring test first, so that only lines mentioning the word are parsed as JSON.
    if (lines[i].find("wendro_user") == std::string::npos) continue;
    auto v = json::parse(lines[i]);
    if (!v) {
      // A line that only mentions the word is not the entry; a broken entry is.
      if (lines[i].find("\"type\":\"wendro_user\"") != std::string::npos) return fail("unreadable agent message");
      continue;
    }
    const auto* type = v->is_object() ? v->find("type") : nullptr;
    if (!type || !type->is_string() || type->as_string() != "wendro_user") continue;
    LastUserMessage out{.text = {}, .linked_notes = {}, .files = {}, .position = i};
    // An absent field keeps its empty default. A field of the wrong type is an error, so that an
    // older message is never sent in place of the newest one.
    if (const auto* t = v->find("text")) {
      if (!t->is_string()) return fail("invalid type for text: expected a string");
      out.text = t->as_string();
    }
    if (const auto* notes = v->find("linked_notes")) {
      auto read = rec::read<std::vector<std::string>>(*notes);
      if (!read) return std::unexpected(std::move(read.error()));
      out.linked_notes = std::move(*read);
    }
    if (const auto* files = v->find("files")) {
      auto read = rec::read<std::vector<AgentUserFile>>(*files);
      if (!read) return std::unexpected(std::move(read.error()));
      out.files = std::move(*read);
    }
    return out;
  }
  return fail("this agent has no message to retry");
}

// The marker does not contain "wendro_user", so the backward search passes over it and a later
// retry finds the same message again.
std::string retry_marker_line(std::int64_t now_ms) {
  return json::to_canonical(json::Value(json::Object{{"at", now_ms}, {"source", "user"}, {"type", "wendro_retry"}}));
}

// Both parameters are references, which a coroutine does not copy: the caller keeps them alive
// until the awaited result is there.
asio::awaitable<Result<void>> handle_agent_turn_request(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  auto& pool = *s.blocking;
  auto agent = co_await run_blocking(pool, [&] { return load_agent_record(*s.db, agent_id); });
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  if (find_agent_tui_session(s, agent_id)) co_return fail("This agent is open in a TUI terminal. Close that terminal to continue here.");
  auto early = co_await run_blocking(pool, [&]() -> Result<LastUserMessage> {
    auto lines = db::load_agent_transcript_lines(*s.db, agent->id);
    if (!lines) return std::unexpected(std::move(lines.error()));
    return last_user_message(agent->provider, *lines);
  });
  if (!early) co_return std::unexpected(std::move(early.error()));
  if (auto synced = co_await sync_agent_settings(services, agent_id); !synced) co_return synced;
  auto runtime = co_await ensure_agent_runtime(services, agent_id);
  if (!runtime) co_return std::unexpected(std::move(runtime.error()));
  // The session id comes from the record the runtime step returned, not from the one loaded at the
  // start.
  if (!runtime->session_id) co_return failf("agent {} has no running agent", agent_id.to_string());
  const auto session_id = *Uuid::parse(*runtime->session_id);

  co_return co_await run_blocking(pool, [&]() -> Result<void> {
    LastUserMessage message;
    std::string marker;
    {
      // One retry at a time on the node: two clicks never start two turns.
      std::lock_guard lock(s.manage->retry_lock);
      // Read again because the transcript may have changed during the awaits since the early
      // check.
      auto lines = db::load_agent_transcript_lines(*s.db, runtime->id);
      if (!lines) return std::unexpected(std::move(lines.error()));
      auto again = last_user_message(runtime->provider, *lines);
      if (!again) return std::unexpected(std::move(again.error()));
      message = std::move(*again);
      marker = retry_marker_line(db::utc_now_ms());
      // Stored before anything is published or sent, so a failed append leaves the agent
      // untouched.
      if (auto r = append_transcript_line(s, agent_id, marker); !r) return std::unexpected(std::move(r.error()));
    }
    auto session = s.sessions->find_session(session_id);
    if (!session) return failf("agent {} has no running agent", agent_id.to_string());
    // The capture starts the new turn when it sees the marker, in order with the agent's lines.
    session::publish_output_chunk(session->output(), marker);
    // Only a message without files and notes counts as a command here. One with files still gets
    // its attachments note below, even when its text is "/compact".
    const bool plain = message.files.empty() && message.linked_notes.empty();
    const bool native = plain && is_slash_command(runtime->provider, message.text);
    // A title of nothing but spaces counts as missing. A command never asks for a title, so the
    // title rules are not read for it.
    const bool title_pending = text::trim_space(runtime->title).empty() && !native;
    const auto title_rules = title_pending ? agent_title_instructions(s.db.get(), runtime->project_id) : std::nullopt;
    auto prompt = native ? message.text : agent_turn_text(runtime->provider, title_pending, message.text, title_rules);
    if (!native) {
      std::vector<StoredPastedItem> items;
      // The presence of folder_files is what marks a folder: a value of 3 gives folder true and
      // file_count 3, an absent one gives false and 0.
      for (const auto& f : message.files)
        items.push_back({.name = f.name, .path = f.path, .absolute_path = f.absolute_path.value_or(""), .size = f.size,
                         .folder = f.folder_files.has_value(), .file_count = f.folder_files.value_or(0)});
      append_attachments_note(prompt, items);
    }
    // The marker has already opened the turn at this point, so the failure is reported inside that
    // turn and not as an error of the request.
    if (auto sent = session::send_input_text(*s.sessions, session_id, std::move(prompt)); !sent) {
      const auto text = sent.error().to_string();
      session::publish_output_chunk(session->output(),
                                    failed_turn_line(runtime->provider, session::classify_spawn_failure(text), text));
    }
    return {};
  });
}

}  // namespace wendro::daemon::agent
