#include "daemon/session/backend_start.hpp"

namespace wendro::daemon::session {

BackendChoice choose_backend(AgentProvider provider, const std::map<std::string, std::string>& env,
                             const std::optional<std::string>& run_as_user) {
  const bool durable_agent = session_env_value(env, "AGENT_ID").has_value();
  (void)run_as_user;  // a sandboxed account would keep OpenCode on the program; none exist here
  switch (provider) {
    case AgentProvider::Codex: return durable_agent ? BackendChoice::codex_app_server : BackendChoice::sdk_process;
    case AgentProvider::OpenRouter: return BackendChoice::openrouter;
    case AgentProvider::OpenCode: return durable_agent ? BackendChoice::opencode_server : BackendChoice::sdk_process;
    case AgentProvider::Claude: return BackendChoice::sdk_process;
  }
  return BackendChoice::sdk_process;
}

Result<std::shared_ptr<AgentBackend>> spawn_app_server_backend(SdkSpawnRequest request) {
  switch (choose_backend(request.provider, request.env, request.run_as_user)) {
    case BackendChoice::codex_app_server:
      return fail("the Codex app-server back end is not available on this node yet");
    case BackendChoice::opencode_server:
      return fail("the OpenCode server back end is not available on this node yet");
    case BackendChoice::openrouter:
      return fail("the OpenRouter back end is not available on this node yet");
    case BackendChoice::sdk_process: break;
  }
  auto process = spawn_sdk_process(std::move(request));
  if (!process) return std::unexpected(std::move(process.error()));
  return std::shared_ptr<AgentBackend>(std::move(*process));
}

}  // namespace wendro::daemon::session
