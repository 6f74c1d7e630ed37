#pragma once
// The output capture of an agent's runtime session: one task per (agent, session) that reads
// the session's ring as a reliable reader and turns it into the agent's transcript and live
// feed. Complete lines are stored and sent as `agent_history` appends; live-only lines
// (streamed deltas, shell progress, the streamed output of running tools) are coalesced over
// 75 ms, sent as `agent_delta` and never stored; the provider's conversation id is kept on the
// agent; failed turns are annotated and, where planned, retried; a claude `result` and the end
// of the process send the reply-ready notice; a process that stopped mid-turn, or a session
// that ended, gets its open turn closed. Output lost because the capture fell behind the ring's
// budget is named in the transcript by a "stderr" line.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::session {
class Session;
}

namespace wendro::daemon::agent {

inline constexpr auto kLiveFlushWindow = std::chrono::milliseconds(75);

void capture_agent_output(std::shared_ptr<const AgentServices> services, Uuid agent_id,
                       std::shared_ptr<session::Session> session, AgentProvider provider, CaptureEntry entry);

// The transcript line that records output frames the capture lost: a "stderr" line naming how
// many.
std::string lost_output_line(std::uint64_t lost);

// The `agent_idle` notice of a finished reply.
server_message::AgentIdle reply_ready_notice(const db::AgentInfoRow& agent, const Uuid& session_id);

// The text that primes a fresh provider conversation with the transcript: the user turns and
// the agent's replies since the newest fresh start, newest kept within 40,000 characters.
std::optional<std::string> build_conversation_text(AgentProvider provider, const std::vector<std::string>& lines);

// The text for a new provider conversation: none for OpenRouter, without a store, while the
// agent has a conversation to resume, or for a factory item's turn; a store error is logged and
// gives none, so the message goes without history.
std::optional<std::string> fresh_conversation_context(db::Database* db, const db::AgentInfoRow& agent);

// Appends a live line to the batch, merging a streamed text delta into the one before it when
// both continue the same block.
void coalesce_live_line(std::vector<std::string>& batch, std::string line);

// The "type" member of an output line; empty when it has none.
std::string_view capture_line_type(const json::Value& v);

}  // namespace wendro::daemon::agent
