/*
 * Field lists for the session lines of Claude Code and Codex. Token counts and the running Codex
 * context fall back to their member defaults, so a sparse line still reads, while type is required
 * in both kinds of line. The session id needs an explicit key because the file spells it
 * differently from the member.
 */
#include "protocol/agent/providers/coding_agent_lines.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(ClaudeCacheCreation, F(ephemeral_1h_input_tokens).def())
REC_RECORD(ClaudeUsage, F(input_tokens).def(), F(cache_creation_input_tokens).def(), F(cache_read_input_tokens).def(),
           F(output_tokens).def(), F(cache_creation).opt_or_none(), F(speed).opt_or_none())
REC_RECORD(ClaudeMessage, F(id).opt_or_none(), F(model).opt_or_none(), F(usage).opt_or_none())
REC_RECORD(ClaudeLine, F(type).req(), F(timestamp).opt_or_none(), F(cwd).opt_or_none(),
           F(session_id).opt_or_none().key("sessionId"), F(message).opt_or_none())
REC_RECORD(CodexLine, F(timestamp).opt(), F(type).req(), F(payload).opt_or_none())
REC_RECORD(CodexContext, F(thread).def(), F(cwd).def(), F(model).def())

}  // namespace wendro
