#pragma once
// Payloads of the terminal session replies and events: session lists, output chunks and
// resizes, claims, and the lifecycle events of a session and its agent program.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/session/pty_resize_status.hpp"
#include "protocol/session/info.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct SessionCreated {
  SessionInfo session;
};
REC_DECLARE(SessionCreated)

struct SessionList {
  std::vector<SessionInfo> sessions;
};
REC_DECLARE(SessionList)

struct Attached {
  Uuid session_id;
};
REC_DECLARE(Attached)

struct Detached {
  Uuid session_id;
};
REC_DECLARE(Detached)

// One chunk of a session's output, as text (never Base64).
struct Output {
  Uuid session_id;
  std::uint64_t seq = 0;  // against which a client drops chunks it already holds
  std::string data;
};
REC_DECLARE(Output)

// Output before `seq` was produced at the earlier size.
struct PtyResizeBoundary {
  Uuid session_id;
  std::uint64_t seq = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<Uuid> request_id;  // none: the owner resized by itself
};
REC_DECLARE(PtyResizeBoundary)

struct PtyResizeResult {
  Uuid session_id;
  Uuid request_id;
  PtyResizeStatus status{};
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<std::string> message;
};
REC_DECLARE(PtyResizeResult)

struct ClaimResult {
  Uuid session_id;
  bool granted = false;
  std::optional<std::string> error;  // why the claim stayed undecided
};
REC_DECLARE(ClaimResult)

struct ResyncRequired {
  Uuid session_id;
  std::uint64_t last_seq = 0;
};
REC_DECLARE(ResyncRequired)

struct SessionUpdated {
  SessionInfo session;  // the whole new description, not a difference
};
REC_DECLARE(SessionUpdated)

struct LayoutSlotSet {
  Uuid request_id;
  std::optional<std::string> error;
};
REC_DECLARE(LayoutSlotSet)

struct SessionCompleted {
  Uuid session_id;
  std::optional<std::int32_t> exit_code;
};
REC_DECLARE(SessionCompleted)

struct AgentAuthRequired {
  Uuid session_id;
  std::optional<std::string> run_as_user;
  std::string working_dir;
  AgentProvider provider{};
  std::string detail;
};
REC_DECLARE(AgentAuthRequired)

struct AgentLoginPrompt {
  Uuid session_id;
  AgentProvider provider{};
  std::string url;
  std::optional<std::string> user_code;
  bool needs_code = false;  // the agent waits for a verification code typed into the session
};
REC_DECLARE(AgentLoginPrompt)

struct AgentLoginCompleted {
  Uuid session_id;
  bool success = false;
  std::optional<std::int32_t> exit_code;
};
REC_DECLARE(AgentLoginCompleted)

struct SessionKilled {
  Uuid session_id;
};
REC_DECLARE(SessionKilled)

// No live process and no owner known: the client treats the session as ended.
struct SessionUnknown {
  Uuid session_id;
};
REC_DECLARE(SessionUnknown)

// The owner knows no such session; the client keeps it listed.
struct SessionLost {
  Uuid session_id;
  std::optional<Uuid> node_id;
};
REC_DECLARE(SessionLost)

struct SessionTagsUpdated {
  Uuid session_id;
  std::vector<std::string> tags;
};
REC_DECLARE(SessionTagsUpdated)

struct AgentIdle {
  Uuid session_id;
  std::optional<Uuid> agent_id;
  std::optional<std::string> session_name;
  std::string working_dir;
  std::string detail;
  std::optional<std::string> title;  // replaces the notice's default title
};
REC_DECLARE(AgentIdle)

// On a release the three claim members are none.
struct SessionClaimed {
  Uuid session_id;
  std::optional<std::string> claimed_by;
  std::optional<std::string> claim_id;
  std::optional<ClientIdentity> claim_holder;
};
REC_DECLARE(SessionClaimed)

}  // namespace wendro::server_message
