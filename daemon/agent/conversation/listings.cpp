/*
 * Finds the conversations a coding tool already keeps for a folder and answers two client requests
 * with them. One handler takes provider, folder and user from a stored agent record, the other
 * works them out from the request for an agent that has no record yet. Both then call the same
 * listing function, which checks the user, resolves the folder and hands over to the Claude or the
 * Codex lister. That work reads the disk and the database and may wait for the Codex app-server,
 * so both handlers pass it to run_blocking.
 */
#include "daemon/agent/conversation/listings.hpp"

#include "daemon/agent/programs/cli_home.hpp"
#include "daemon/agent/programs/launch.hpp"
#include "daemon/agent/workspace/rename.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/agent/conversation/resumable.hpp"
#include "daemon/session/agent_program/codex/app_server.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

Result<std::vector<ResumableConversation>> list_tool_conversations(const AgentServices& s, const platform::OsUsers& users,
                                                                   const ConversationQuery& query) {
  std::vector<ResumableConversation> none;
  // Tested first, so other providers get an empty list even when the user or the folder would be
  // refused.
  if (query.provider != AgentProvider::Claude && query.provider != AgentProvider::Codex) return none;
  auto run_as = check_agent_run_as_user(query.run_as_user, false);
  if (!run_as) return std::unexpected(std::move(run_as.error()));
  auto home = agent_cli_home(users, *run_as);
  if (!home) return std::unexpected(std::move(home.error()));
  // A user without a home folder gives an empty list, not an error.
  if (!*home) return none;
  std::error_code ec;
  // The error_code overload returns false instead of throwing, so a folder that cannot be examined
  // also ends as an empty list.
  if (!std::filesystem::is_directory(query.folder, ec)) return none;
  auto held = db::load_agent_conversations(*s.db);
  if (!held) return std::unexpected(std::move(held.error()));
  // Symbolic links are resolved here because both listers compare this path with the folders
  // recorded for past conversations. The folder existed a moment ago, so a failure now is
  // reported.
  auto canonical = std::filesystem::canonical(query.folder, ec);
  if (ec) return failf("cannot resolve {}: {}", query.folder.string(), ec.message());
  const std::string folder = canonical.string();
  // A project agent also continues what ran in the project's subfolders.
  const bool below = query.workspace_kind == AgentWorkspaceKind::Project;
  if (query.provider == AgentProvider::Codex) {
    const std::string program = s.program ? s.program(AgentProvider::Codex) : std::string("codex");
    // A project asks for all threads, since those run in subfolders are wanted too;
    // list_codex_resumable_threads then drops the ones that ran elsewhere.
    const session::CodexThreadQuery threads_query{.kind = below ? session::CodexThreadQuery::Kind::all : session::CodexThreadQuery::Kind::folder,
                                                  .value = folder};
    auto threads = session::list_codex_threads_with_timeout(program, folder, *run_as, threads_query);
    if (!threads) return std::unexpected(std::move(threads.error()));
    return list_codex_resumable_threads(*threads, folder, *held, query.asking_agent, below);
  }
  return list_claude_resumable_sessions((*home)->string(), folder, *held, query.asking_agent, below);
}

asio::awaitable<Result<server_message::ResumableConversations>> handle_list_resumable_conversations(
    const ServicesHandle& services, const client_message::ListResumableConversations& request) {
  const auto& s = *services;
  if (!s.db) co_return fail("agent storage is unavailable");
  // The lambda borrows s and request by reference, so both must stay alive until the blocking work
  // has ended.
  auto listed = co_await run_blocking(*s.blocking, [&]() -> Result<std::vector<ResumableConversation>> {
    auto agent = load_agent_record(*s.db, request.agent_id);
    if (!agent) return std::unexpected(std::move(agent.error()));
    return list_tool_conversations(s, platform::OsUsers::current(),
                                   {.provider = agent->provider,
                                    .folder = agent->workspace_dir,
                                    .run_as_user = agent->run_as_user ? agent->run_as_user : s.default_run_as,
                                    .workspace_kind = agent->workspace_kind,
                                    .asking_agent = request.agent_id});
  });
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  co_return server_message::ResumableConversations{.agent_id = request.agent_id, .conversations = std::move(*listed)};
}

asio::awaitable<server_message::AgentStartConversations> handle_list_agent_start_conversations(
    const ServicesHandle& services, const client_message::ListAgentStartConversations& request) {
  const auto& s = *services;
  // Failures go into this reply next to request_id, so the client can tell which request failed.
  server_message::AgentStartConversations reply{.request_id = request.request_id, .conversations = {}, .error = std::nullopt};
  if (!s.db) {
    reply.error = "agent storage is unavailable";
    co_return reply;
  }
  auto listed = co_await run_blocking(*s.blocking, [&]() -> Result<std::vector<ResumableConversation>> {
    const auto users = platform::OsUsers::current();
    const auto run_as = request.run_as_user ? request.run_as_user : s.default_run_as;
    auto checked = check_agent_run_as_user(run_as, false);
    if (!checked) return std::unexpected(std::move(checked.error()));
    // The folder is worked out for the user that passed the check, because both the home folder
    // and the workspaces folder depend on that user.
    auto folder = resolve_new_agent_folder({.requested = request.workspace_dir,
                                         .kind = request.workspace_kind,
                                         .project_id = request.project_id,
                                         .default_agent_dir = s.default_agent_dir,
                                         .home = platform::agent_user_home(users, *checked),
                                         .this_node = s.this_node,
                                         .project = s.project,
                                             .projects = s.projects,
                                             .workspaces_folder = [&] { return agent_workspaces_folder(s, *checked); },
                                             .notes_folder = s.notes_folder});
    if (!folder) return std::unexpected(std::move(folder.error()));
    // With asking_agent empty, no conversation is left out as already held by the asker.
    return list_tool_conversations(
        s, users, {.provider = request.provider, .folder = *folder, .run_as_user = run_as, .workspace_kind = request.workspace_kind, .asking_agent = {}});
  });
  if (listed)
    reply.conversations = std::move(*listed);
  else
    reply.error = listed.error().to_string();
  co_return reply;
}

}  // namespace wendro::daemon::agent
