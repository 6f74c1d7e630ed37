/*
 * Starts an agent's turn from a user's message, another agent's message or a report. The three
 * entry points refuse an agent that is open in a TUI terminal and then share start_turn. That
 * function prepares settings and runtime, puts context blocks in front of the text, stores the
 * uploads and the user entry, publishes the entry and sends the prompt last. The entry keeps the
 * text as it was written; the added context goes only to the program. Errors that stop the turn
 * before the send are returned, while a failed send shows in the session.
 */
#include "daemon/agent/requests.hpp"

#include <algorithm>
#include <filesystem>

#include "daemon/agent/turns/capture.hpp"
#include "daemon/agent/messaging/rules.hpp"
#include "daemon/agent/runtime.hpp"
#include "daemon/agent/config/settings_update.hpp"
#include "daemon/agent/teams/teams.hpp"
#include "daemon/agent/context/pasted_files.hpp"
#include "daemon/agent/turns/session_lines.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/agent/turns/lines.hpp"
#include "daemon/agent/turns/recovery.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/assistant/action_cards.hpp"
#include "protocol/assistant/view_block.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/writer.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

bool tui_session_open(const AgentServices& s, const Uuid& agent_id) {
  // A terminal is recognised by its session's tag alone: "chat-tui:" followed by the agent's id.
  const auto tag = "chat-tui:" + agent_id.to_string();
  for (const auto& info : s.sessions->list_session_infos())
    if (std::find(info.tags.begin(), info.tags.end(), tag) != info.tags.end()) return true;
  return false;
}

// Declared ahead because the entry points stand above the definition. The default for from_report
// is given only here, since C++ does not allow it to be repeated at the definition.
asio::awaitable<Result<void>> start_turn(const ServicesHandle& services, const Uuid& agent_id, const std::string& text,
                                         const std::vector<std::string>& linked_notes,
                                         const std::optional<AgentFromAgent>& from, std::vector<PastedUpload> uploads,
                                         bool context_handoff, const std::optional<ViewContext>& view,
                                         const std::optional<AgentFromReport>& from_report = std::nullopt);

std::shared_ptr<session::SdkProcess> process_of(session::Session& session) {
  // The cast gives null when the backend is empty or of another kind. The returned shared_ptr
  // keeps the process object alive after the access to the state ends.
  return session.with_state([](session::SessionState& st) { return std::dynamic_pointer_cast<session::SdkProcess>(st.backend); });
}

// False for a missing session, for a backend that is not an SdkProcess and for a process that has
// exited. start_turn reads false as "the next input starts a new program".
bool live_program(const AgentServices& s, const Uuid& session_id) {
  auto session = s.sessions->find_session(session_id);
  if (!session) return false;
  auto process = process_of(*session);
  return process && !process->exited();
}

// The staged files of the pasted uploads, after the limits on their names.
Result<std::vector<PastedUpload>> resolve_pasted_uploads(const AgentServices& s, const std::vector<AgentFileUpload>& files) {
  std::vector<PastedUpload> out;
  // Returns before staged_upload is looked at, so a message without files works even where no such
  // lookup is set.
  if (files.empty()) return out;
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  // All names are checked together before the first staged file is looked up.
  if (auto r = check_pasted_names(names); !r) return std::unexpected(std::move(r.error()));
  if (!s.staged_upload) return fail("the uploaded file is no longer on this node; attach it again");
  for (const auto& f : files) {
    auto staged = s.staged_upload(f.upload_id);
    // One text naming the file: clients show the outermost text of an error.
    if (!staged) return failf("{}: {}", safe_file_name(f.name), staged.error().to_string());
    std::error_code ec;
    // The error_code form does not throw but returns the largest value of its type on failure, so
    // the error is tested below and the size becomes 0. The size is taken before the path is moved
    // away.
    const auto size = std::filesystem::file_size(*staged, ec);
    out.push_back({.name = f.name, .staged = std::move(*staged), .size = ec ? 0 : size});
  }
  return out;
}

// The stored items as the user entry lists them.
json::Array user_files_value(const std::vector<StoredPastedItem>& items, const std::optional<std::string>& this_node) {
  json::Array out;
  for (const auto& it : items) {
    // folder_files is set only for a folder, so a reader can tell the two apart: a folder of three
    // files gives 3, a single file leaves it absent. node_id stays absent when this node's id is
    // missing or does not parse.
    AgentUserFile file{.name = it.name,
                       .path = it.path,
                       .size = it.size,
                       .node_id = this_node && Uuid::parse(*this_node) ? std::optional<Uuid>(*Uuid::parse(*this_node)) : std::nullopt,
                       .absolute_path = it.absolute_path,
                       .folder_files = it.folder ? std::optional<std::uint32_t>(it.file_count) : std::nullopt};
    out.push_back(rec::to_value(file));
  }
  return out;
}

}  // namespace

asio::awaitable<Result<void>> handle_send_agent_message(const ServicesHandle& services,
                                                        const client_message::SendAgentMessage& request, bool context_handoff) {
  const auto& s = *services;
  const auto agent_id = request.agent_id;
  // Text of nothing but spaces is refused, unless files come with it.
  if (text::trim_space(request.text).empty() && request.files.empty()) co_return fail("agent message cannot be empty");
  // Tested before the wait is cancelled, so that a refused message leaves a waiting turn as it
  // was.
  if (tui_session_open(s, agent_id)) co_return fail("This agent is open in a TUI terminal. Close that terminal to continue here.");
  // The user's new message takes the place of a turn waiting for its usage limit.
  cancel_recovery_wait(s, agent_id);
  auto uploads = resolve_pasted_uploads(s, request.files);
  if (!uploads) co_return std::unexpected(std::move(uploads.error()));

  co_return co_await start_turn(services, agent_id, request.text, request.linked_notes, std::nullopt, std::move(*uploads),
                                context_handoff, request.view_context);
}

asio::awaitable<Result<void>> start_agent_turn_from_report(const ServicesHandle& services, const Uuid& agent_id,
                                                          const std::string& text, const AgentFromReport& report) {
  if (tui_session_open(*services, agent_id))
    co_return fail("This agent is open in a TUI terminal. Close that terminal to continue here.");
  // start_turn takes most of these by reference; as locals they stay in this coroutine's frame
  // until the awaited turn start is done.
  const std::vector<std::string> no_notes;
  std::vector<PastedUpload> no_uploads;
  const std::optional<AgentFromAgent> no_sender;
  const std::optional<ViewContext> no_view;
  const std::optional<AgentFromReport> from_report = report;
  co_return co_await start_turn(services, agent_id, text, no_notes, no_sender, std::move(no_uploads), false, no_view,
                                from_report);
}

// With a sender in from, the program reads the text framed with that agent's title and id; without
// one it reads the plain text.
asio::awaitable<Result<void>> start_agent_turn_with_context(const ServicesHandle& services, const Uuid& agent_id, const std::string& text,
                                               const std::optional<AgentFromAgent>& from) {
  if (tui_session_open(*services, agent_id))
    co_return fail("This agent is open in a TUI terminal. Close that terminal to continue here.");
  const std::vector<std::string> no_notes;
  std::vector<PastedUpload> no_uploads;
  const std::optional<ViewContext> no_view;
  co_return co_await start_turn(services, agent_id, text, no_notes, from, std::move(no_uploads), false, no_view);
}

namespace {

asio::awaitable<Result<void>> start_turn(const ServicesHandle& services, const Uuid& agent_id, const std::string& text,
                                         const std::vector<std::string>& linked_notes,
                                         const std::optional<AgentFromAgent>& from, std::vector<PastedUpload> uploads,
                                         bool context_handoff, const std::optional<ViewContext>& view,
                                         const std::optional<AgentFromReport>& from_report) {
  const auto& s = *services;
  // This message comes instead of continuing a turn a restart cut short.
  s.tables->message_arrived(agent_id);
  // Settings come before the runtime, and an error from either ends the request before the message
  // is stored.
  if (auto synced = co_await sync_agent_settings(services, agent_id); !synced) co_return synced;
  auto runtime = co_await ensure_agent_runtime(services, agent_id);
  if (!runtime) co_return std::unexpected(std::move(runtime.error()));
  auto agent = std::move(*runtime);
  if (!linked_notes.empty() && agent.workspace_kind != AgentWorkspaceKind::Notes)
    co_return fail("only Notes agents can link notes");
  if (!agent.session_id) co_return failf("agent {} has no running agent", agent_id.to_string());
  const auto session_id = *Uuid::parse(*agent.session_id);
  // Taken once here and not updated when the agent is renamed below, so the first prompt still
  // goes out with needs_title set.
  const bool needs_title = text::trim_space(agent.title).empty();

  auto& pool = *s.blocking;
  std::optional<json::Value> from_chat;
  // Each block below goes in front of what is already there, so the one added last is read first.
  // With every block present the order is view, action cards, shell results, team, then the
  // message.
  std::string prompt = from ? format_agent_message_prompt(from->title, from->id, text) : text;
  // A member of an agent team reads its team first, except in a command of its program.
  if (!is_slash_command(agent.provider, text)) {
    // Context is optional: when this read or one of the transcript reads below fails, the failure
    // is logged and the turn goes on without that block.
    auto agents = co_await run_blocking(*s.blocking, [&] { return db::load_all_agents(*s.db); });
    if (!agents)
      agent_log().warn("could not read the agent team", {kv("agent_id", agent.id), kv("error", agents.error().to_string())});
    else if (auto block = agent_team_block(agent, *agents))
      prompt = *block + "\n\n" + prompt;
  }
  // What the user ran in the agent's terminal since their last message comes with this turn.
  if (s.shell_results) {
    auto lines = co_await run_blocking(*s.blocking, [&] { return db::load_agent_transcript_lines(*s.db, agent.id); });
    if (!lines)
      agent_log().warn("could not read the agent's shell results", {kv("agent_id", agent.id), kv("error", lines.error().to_string())});
    else if (auto block = s.shell_results(*lines))
      prompt = *block + "\n\n" + prompt;
  }
  // The assistant reads what the user has open and how its action cards stand, before the user
  // line of this turn is written.
  if (agent.workspace_kind == AgentWorkspaceKind::Assistant) {
    auto lines = co_await run_blocking(*s.blocking, [&] { return db::load_agent_transcript_lines(*s.db, agent.id); });
    if (!lines)
      agent_log().warn("could not read the assistant's action cards", {kv("agent_id", agent.id), kv("error", lines.error().to_string())});
    else if (auto note = build_action_card_note(*lines))
      prompt = *note + "\n\n" + prompt;
    if (view) prompt = render_view_block(*view) + "\n\n" + prompt;
  }
  std::optional<json::Value> report_ref;
  if (from_report) report_ref = rec::to_value(*from_report);
  if (from) {
    // The sender is stored beside the text in the user entry, because only the prompt carries the
    // framed form.
    from_chat = json::Value(json::Object{{"hops", static_cast<std::uint64_t>(from->hops)}, {"id", from->id.to_string()}, {"title", from->title}});
  }
  // The lambda may capture by reference because the coroutine stays suspended, with its locals
  // alive, until the lambda has finished.
  co_return co_await run_blocking(pool, [&]() -> Result<void> {
    std::vector<StoredPastedItem> stored_files;
    // Files are stored first, so that the user entry can list their final paths and a failure here
    // leaves no entry behind.
    if (!uploads.empty()) {
      auto stored = store_pasted_files(agent.workspace_dir, agent.workspace_kind, agent_id, uploads);
      // The whole chain in one text ("... : it is a symbolic link"): clients show the outermost.
      if (!stored) return fail(stored.error().to_string());
      stored_files = std::move(*stored);
    }
    // A program that starts a fresh conversation gets what came before (a hand-off first).
    std::optional<std::string> carry_over;
    // Must be tested before the input is sent, because sending starts the program and it would
    // then look live. It also comes before the append, so the new message cannot turn up in the
    // context of what came before.
    if (agent.provider != AgentProvider::OpenRouter && !live_program(s, session_id)) {
      carry_over = fresh_conversation_context(s.db.get(), agent);
    }
    // Takes the original text, not the prompt, so the transcript shows what was written without
    // the blocks added for the program.
    const auto line = user_entry_line(db::utc_now_ms(), text, linked_notes, user_files_value(stored_files, s.this_node),
                                      context_handoff, from_chat, report_ref);
    if (auto stored = append_transcript_line(s, agent_id, line); !stored) return std::unexpected(std::move(stored.error()));
    auto session = s.sessions->find_session(session_id);
    if (!session) return failf("agent {} has no running agent", agent_id.to_string());
    // The capture sees the user's turn begin in order with the agent's own lines.
    session::publish_output_chunk(session->output(), line);
    // Only a message that did not come from another agent and is not a command gives its words to
    // the title.
    if (needs_title && !from && !is_slash_command(agent.provider, text)) {
      const auto title = message_title(text);
      // A rename can succeed and still return no row; the broadcast is sent only when there is
      // one.
      if (!title.empty())
        if (auto renamed = db::rename_agent(*s.db, agent.id, title); renamed && *renamed) broadcast_agent(s, **renamed);
    }
    // A framed message or a team block never reads as a command of the agent program.
    const auto title_rules = needs_title ? agent_title_instructions(s.db.get(), agent.project_id) : std::nullopt;
    auto turn_prompt = agent_turn_text(agent.provider, needs_title, prompt, title_rules);
    // A command goes out without additions: with a carry-over in front, "/compact" would no longer
    // begin with its slash.
    if (!is_slash_command(agent.provider, text)) {
      append_attachments_note(turn_prompt, stored_files);
      // Added after the wrapping, so the earlier conversation stands at the very top, outside the
      // wrapped prompt.
      if (carry_over) turn_prompt = *carry_over + "\n\n" + turn_prompt;
    }
    // A program that did not start ends the turn in the transcript, where the user sees why.
    report_start_failure(s, agent, session_id, std::move(turn_prompt));
    return {};
  });
}

}  // namespace

}  // namespace wendro::daemon::agent
