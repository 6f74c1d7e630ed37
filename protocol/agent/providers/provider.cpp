/*
 * Fixes the wire names of the agent providers; permission_mode_args compares its key with the same
 * lower-case strings.
 */
#include "protocol/agent/providers/provider.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(AgentProvider, V(Claude, "claude"), V(Codex, "codex"), V(OpenCode, "opencode"), V(OpenRouter, "openrouter"))

}  // namespace wendro
