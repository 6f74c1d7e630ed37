/*
 * Decides how an agent's program is run and starts it that way, handing back the same backend type
 * in each case. choose_backend decides from provider, environment and user alone and starts
 * nothing. spawn_app_server_backend acts on that choice and moves the request's contents into the
 * chosen starter, so the choice has to be made while the request is still whole.
 */
#include "daemon/session/agent_program/backend_start.hpp"

#include "daemon/config/programs/sandbox_registry.hpp"
#include "daemon/session/agent_program/codex/app_server.hpp"
#include "daemon/session/agent_program/opencode/serve.hpp"
#include "daemon/session/agent_program/openrouter/backend.hpp"

namespace wendro::daemon::session {

BackendChoice choose_backend(AgentProvider provider, const std::map<std::string, std::string>& env,
                             const std::optional<std::string>& run_as_user) {
  // Only the presence of AGENT_ID matters here, not its value. It is what separates agents that
  // may use a long-lived server from those run as a plain process.
  const bool durable_agent = session_env_value(env, "AGENT_ID").has_value();
  // An account inside a sandbox container runs OpenCode as one program per turn: the server
  // would run on the host.
  const bool sandboxed = run_as_user && config::sandbox_for_user(*run_as_user);
  switch (provider) {
    // The sandbox check plays no part for Codex: a durable agent gets the app server whichever
    // user it runs as.
    case AgentProvider::Codex: return durable_agent ? BackendChoice::codex_app_server : BackendChoice::sdk_process;
    case AgentProvider::OpenRouter: return BackendChoice::openrouter;
    case AgentProvider::OpenCode:
      // Both conditions are needed: a durable agent outside a sandbox gets the server, while a
      // durable one inside it, or one without AGENT_ID, gets a process.
      return durable_agent && !sandboxed ? BackendChoice::opencode_server : BackendChoice::sdk_process;
    case AgentProvider::Claude: return BackendChoice::sdk_process;
  }
  // Reached only for a value outside the listed providers; it keeps the function from ending
  // without a result.
  return BackendChoice::sdk_process;
}

// Despite the name, this starts whichever backend was chosen, including a plain process. The
// request is taken by value because its parts are moved out.
Result<std::shared_ptr<AgentBackend>> spawn_app_server_backend(SdkSpawnRequest request) {
  // Runs before any move below. Reading env or run_as_user after they were moved could lose
  // AGENT_ID or the user and change the choice.
  switch (choose_backend(request.provider, request.env, request.run_as_user)) {
    case BackendChoice::codex_app_server:
      // Fields are named one by one, so a new request field reaches this backend only when it is
      // added here, and likewise in the other two cases.
      return spawn_codex_app_server_backend({.program = std::move(request.program),
                                             .working_dir = std::move(request.working_dir),
                                             .extra_args = std::move(request.extra_args),
                                             .resume_id = std::move(request.resume_id),
                                             .env = std::move(request.env),
                                             .run_as_user = std::move(request.run_as_user),
                                             .conversation = std::move(request.conversation),
                                             .usage = request.usage,
                                             .output = std::move(request.output),
                                             .completion = std::move(request.completion),
                                             .loop = request.loop,
                                             .blocking = request.blocking});
    case BackendChoice::opencode_server:
      return spawn_opencode_server_backend({.program = std::move(request.program),
                                            .working_dir = std::move(request.working_dir),
                                            .extra_args = std::move(request.extra_args),
                                            .resume_id = std::move(request.resume_id),
                                            .env = std::move(request.env),
                                            .run_as_user = std::move(request.run_as_user),
                                            .conversation = std::move(request.conversation),
                                            .usage = request.usage,
                                            .output = std::move(request.output),
                                            .completion = std::move(request.completion),
                                            .loop = request.loop,
                                            .blocking = request.blocking});
    case BackendChoice::openrouter:
      // This backend is given the earlier lines of the conversation, and no program, resume id or
      // conversation, unlike the two servers.
      return spawn_openrouter_backend({.working_dir = std::move(request.working_dir),
                                       .extra_args = std::move(request.extra_args),
                                       .earlier_lines = std::move(request.earlier_lines),
                                       .env = std::move(request.env),
                                       .run_as_user = std::move(request.run_as_user),
                                       .output = std::move(request.output),
                                       .usage = request.usage,
                                       .completion = std::move(request.completion),
                                       .loop = request.loop,
                                       .blocking = request.blocking});
    // Leaves the switch with the request untouched, so it can be passed on whole below.
    case BackendChoice::sdk_process: break;
  }
  auto process = spawn_sdk_process(std::move(request));
  // The error is wrapped again because the process starter's result has a different value type.
  if (!process) return std::unexpected(std::move(process.error()));
  return std::shared_ptr<AgentBackend>(std::move(*process));
}

}  // namespace wendro::daemon::session
