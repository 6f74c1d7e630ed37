#include "protocol/team/team_agent.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(TeamPermissionMode, V(Bypass, "bypass"), V(AcceptEdits, "accept_edits"), V(Plan, "plan"))

// The built-in programs share one field list; each is named as its own variant.
#define WENDRO_BUILT_IN_TEAM_AGENT(name) REC_VARIANT(TeamAgent, name, F(args).opt_or_none(), F(model).opt_or_none())
WENDRO_BUILT_IN_TEAM_AGENT(Claude)
WENDRO_BUILT_IN_TEAM_AGENT(Codex)
WENDRO_BUILT_IN_TEAM_AGENT(OpenCode)
WENDRO_BUILT_IN_TEAM_AGENT(OpenRouter)
WENDRO_BUILT_IN_TEAM_AGENT(Copilot)
WENDRO_BUILT_IN_TEAM_AGENT(Llama)
#undef WENDRO_BUILT_IN_TEAM_AGENT
REC_VARIANT(TeamAgent, Custom, F(command).req(), F(args).opt_or_none())

// The wire names run the words together ("opencode", not "open_code").
REC_TAGGED(TeamAgent, "kind", T(Claude, "claude"), T(Codex, "codex"), T(OpenCode, "opencode"),
           T(OpenRouter, "openrouter"), T(Copilot, "copilot"), T(Llama, "llama"), T(Custom, "custom"))

}  // namespace wendro
