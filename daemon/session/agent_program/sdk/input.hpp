#pragma once
// Input to SDK-mode sessions: a user turn (`send_sdk_input`, the only place a session's agent
// back end is started: on the first input, and again when the previous one ended or a write to
// it failed), control requests to a running claude program (`send_sdk_control`), forgetting the
// agent's conversation (`reset_agent_context`) and sending the last prompt again
// (`retry_last_prompt`). The session's input lock serialises all of them and is held across a
// start; they block (writes to the child, its start), so callers run them on a blocking thread.
//
// Each started back end gets the next generation of the session; its end reaches the session
// event loop tagged with it, so the end of a replaced process never ends its successor.

#include <future>
#include <optional>
#include <string>

#include "daemon/session/agent_program/sdk/process.hpp"
#include "daemon/session/session_manager.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session {

// Errors: "session <id> not found", "session is read-only for this connection" (a claim is
// given and the connection does not hold it), "session <id> is an adopted process and takes no
// input", "session <id> is a terminal session: attach to it to type input", the start's errors
// and the error of the write to a freshly started back end.
Result<void> send_sdk_input(SessionManager& sessions, const Uuid& session_id, std::string input,
                            const std::optional<std::string>& claim);
// The same for the daemon's own callers: no claim is checked.
Result<void> send_input_text(SessionManager& sessions, const Uuid& session_id, std::string input);

// One turn to a back end: a JSON user line for claude, the text and a line feed (codex) or the
// bare text (opencode) with the input closed afterwards.
Result<void> write_backend_input(AgentBackend& backend, const std::string& text);
// {"message":{"content":[{"text":…,"type":"text"}],"role":"user"},"type":"user"}.
json::Value claude_user_turn(const std::string& text);
// Tells the back end to stop; its exit watcher ends the process.
void stop_backend(AgentBackend& backend);

// Hands the back end's exit report to the session event loop with the generation (a closed loop
// drops it). The report arrives on the back end's reporting thread (never the event loop's): it
// first takes the session's input lock, so that the end of a process an input replaced is seen
// with the replacement's generation already installed. A report that came before this call is
// handed on at once: the caller holds the input lock.
void watch_sdk_completion(std::shared_ptr<server::AsyncQueue<SessionEvent>> events, ExitCompletion::Receiver exit, Uuid session_id,
                          std::uint64_t generation, std::shared_ptr<std::mutex> input_lock = nullptr);

// Errors: "session <id> not found", "session <id> is not an SDK session", "session <id> does not
// take Claude control requests", "agent process is not running", the write's.
Result<void> send_sdk_control(SessionManager& sessions, const Uuid& session_id, json::Value request);

// Asks a server-mode back end's running turn to stop (Codex, OpenCode). Errors: "session <id>
// not found", "agent process is not running", the back end's own.
Result<void> interrupt_backend_turn(SessionManager& sessions, const Uuid& session_id);

// Ends the agent process, forgets the conversation (memory and store). Errors: "session <id>
// not found", "session <id> is not an SDK session", the store's (after the reset in memory).
Result<void> reset_agent_context(SessionManager& sessions, const Uuid& session_id);
// Sends the session's last prompt again, `prefix` directly before it. Error: "session <id> has
// no prompt to retry", then those of `send_input_text`.
Result<void> retry_last_prompt(SessionManager& sessions, const Uuid& session_id, const std::optional<std::string>& prefix);

}  // namespace wendro::daemon::session
