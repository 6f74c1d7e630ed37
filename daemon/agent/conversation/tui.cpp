/*
 * Opens an agent's conversation in the provider's own terminal program, at most one terminal per
 * agent as long as its tag is found. The tag on the session is the only link between terminal and
 * agent, so a second open finds the first terminal through it. The request handler checks
 * everything that can refuse the open first, then stops the headless runtime, starts the session,
 * tags it and appends the marker that the later import of turns looks for. Database work is run on
 * the blocking pool.
 */
#include "daemon/agent/conversation/tui.hpp"

#include "daemon/agent/programs/launch.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/runtime.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/session/lifecycle/create.hpp"
#include "daemon/session/session_manager.hpp"
#include "util/json/writer.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

Result<TuiCommand> agent_tui_command(AgentProvider provider, const std::string& program,
                                     const std::optional<std::string>& conversation_id) {
  TuiCommand command{.program = program, .arguments = {}};
  const char* flag = nullptr;
  switch (provider) {
    case AgentProvider::Claude: flag = "--resume"; break;
    case AgentProvider::Codex: flag = "resume"; break;
    case AgentProvider::OpenCode: flag = "--session"; break;
    case AgentProvider::OpenRouter: return fail("OpenRouter has no TUI");
  }
  // Without a conversation the flag is dropped as well, so the program starts with no arguments
  // instead of a resume flag lacking its id. With Codex and id "abc" the arguments are "resume"
  // and "abc".
  if (conversation_id) command.arguments = {flag, *conversation_id};
  return command;
}

std::optional<SessionInfo> find_agent_tui_session(const AgentServices& services, const Uuid& agent_id) {
  const auto tag = "chat-tui:" + agent_id.to_string();
  for (auto& info : services.sessions->list_session_infos())
    if (std::find(info.tags.begin(), info.tags.end(), tag) != info.tags.end()) return info;
  return std::nullopt;
}

asio::awaitable<Result<SessionInfo>> handle_open_agent_in_tui(const ServicesHandle& services,
                                                              const client_message::OpenAgentInTui& request) {
  const auto& s = *services;
  auto& pool = *s.blocking;
  const auto agent_id = request.agent_id;
  auto agent = co_await run_blocking(pool, [&] { return load_agent_record(*s.db, agent_id); });
  if (!agent) co_return std::unexpected(std::move(agent.error()));

  // This comes before the is_working check, so an open terminal is answered whatever the agent's
  // state. The second listing gives the current info, or the error if the session went away
  // between the two.
  if (auto open = find_agent_tui_session(s, agent_id)) {
    for (auto& info : s.sessions->list_session_infos())
      if (info.id == open->id) co_return std::move(info);
    co_return fail("the agent's TUI terminal just ended");
  }
  if (agent->activity.is_working) co_return fail("Wait for the reply to finish, or interrupt it, before opening the TUI.");

  auto conversation = co_await run_blocking(pool, [&] { return db::get_agent_conversation_id(*s.db, agent->id); });
  if (!conversation) co_return std::unexpected(std::move(conversation.error()));
  // Built before the runtime is stopped, so a provider without a terminal UI is refused while its
  // runtime is left alone.
  auto command = agent_tui_command(agent->provider, s.program ? s.program(agent->provider) : std::string(), *conversation);
  if (!command) co_return std::unexpected(std::move(command.error()));
  auto run_as = agent_run_as_user(s, *agent);
  if (!run_as) co_return std::unexpected(std::move(run_as.error()));

  // The headless runtime and the terminal never run side by side.
  if (agent->session_id)
    if (auto stopped = co_await stop_agent_reply(services, agent_id); !stopped) co_return std::unexpected(std::move(stopped.error()));

  // A blank title leaves the session unnamed, and a stored project id that does not parse counts
  // as no project.
  session::CreateSessionRequest create{
      .name = text::trim_space(agent->title).empty() ? std::nullopt : std::optional<std::string>(agent->title),
      .working_dir = agent->workspace_dir,
      .command = command->program,
      .arguments = command->arguments,
      .run_as_user = *run_as,
      .pty_cols = request.cols,
      .pty_rows = request.rows,
      .project_id = agent->project_id && Uuid::parse(*agent->project_id) ? std::optional<Uuid>(*Uuid::parse(*agent->project_id)) : std::nullopt};
  auto created = co_await session::create_plain_session(*s.sessions, std::move(create), pool);
  if (!created) co_return std::unexpected(std::move(created.error()));
  auto tagged = s.sessions->apply_session_tags(created->id, {"chat-tui:" + agent->id});
  if (!tagged) co_return std::unexpected(std::move(tagged.error()));

  // Written only once the terminal exists, so a failed open leaves no marker behind. "at" becomes
  // the cutoff for the import, and a null conversation_id makes the import fall back to the id
  // stored by then.
  auto marked = co_await run_blocking(pool, [&] {
    json::Object marker{{"at", db::utc_now_ms()},
                        {"conversation_id", *conversation ? json::Value(**conversation) : json::Value()},
                        {"type", "wendro_tui"}};
    return append_transcript_line(s, agent_id, json::to_canonical(json::Value(std::move(marker))));
  });
  if (!marked) co_return std::unexpected(std::move(marked.error()));
  co_return std::move(*tagged);
}

}  // namespace wendro::daemon::agent
