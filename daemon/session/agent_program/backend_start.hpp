#pragma once
// Starting the back end of an SDK-mode session for its provider. Claude always, and Codex or
// OpenCode outside a durable agent, run as an agent program over JSON lines
// (`spawn_sdk_process`). A durable agent's Codex or OpenCode session runs the program's server
// mode (`codex_app_server`, `opencode_serve`); OpenRouter is the built-in agent
// (`openrouter_backend`). The server modes serve one turn per start.

#include <memory>

#include "daemon/session/agent_program/sdk/process.hpp"

namespace wendro::daemon::session {

enum class BackendChoice { sdk_process, codex_app_server, opencode_server, openrouter };

// The choice for the provider and the session's environment (an agent id, WENDRO_ or ZAPH_,
// marks a durable agent's session). No run-as account has a sandbox container on this node.
BackendChoice choose_backend(AgentProvider provider, const std::map<std::string, std::string>& env,
                             const std::optional<std::string>& run_as_user);

// The new back end, or the start's error.
Result<std::shared_ptr<AgentBackend>> spawn_app_server_backend(SdkSpawnRequest request);

}  // namespace wendro::daemon::session
