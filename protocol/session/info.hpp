/*
 * Holds the state of a session in plain members, with no method that keeps them consistent with
 * one another. The members stand in the order in which info.cpp declares them, and their
 * initialisers say what a freshly built value holds.
 */
#pragma once
// The client-visible description of one session.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/agent/transcript/subagent.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/session/dev_server_info.hpp"
#include "protocol/session/stall.hpp"
#include "protocol/session/terminal_kind.hpp"
#include "protocol/session/terminal_progress.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class SessionMode : std::uint8_t { Pty, Sdk, Adopted };
REC_DECLARE(SessionMode)

struct SessionInfo {
  Uuid id;
  std::optional<std::string> name;
  SessionMode mode{};
  std::string working_dir;
  std::optional<std::string> model;
  Timestamp created_at;
  Timestamp last_active;
  std::uint32_t attached_clients = 0;
  std::optional<std::uint32_t> adopted_pid;
  std::optional<Uuid> project_id;
  std::optional<std::string> run_as_user;
  std::optional<std::string> command;
  // SessionSnapshot has a node_id of its own beside this one; nothing here keeps the two equal.
  std::optional<Uuid> node_id;
  // Default-built, this holds Claude, the variant's first alternative.
  TerminalKind kind;
  AgentProvider provider = AgentProvider::Claude;
  bool hidden = false;
  std::optional<Uuid> team_id;
  bool is_team_leader = false;
  std::optional<std::string> project_root;
  std::vector<std::string> tags;
  std::optional<DevServerInfo> dev_server;
  // The three claim members are separately optional, so one being set does not prove that the
  // others are.
  std::optional<std::string> claimed_by;
  std::optional<std::string> claim_id;
  std::optional<ClientIdentity> claim_holder;
  std::optional<ClientIdentity> owner;
  std::optional<std::uint16_t> pty_cols;
  std::optional<std::uint16_t> pty_rows;
  std::optional<std::string> terminal_title;
  // These flags are independent: the type does not rule out agent_working and agent_done both
  // being true.
  bool agent_working = false;
  bool agent_done = false;
  bool agent_running = false;
  bool awaiting_input = false;
  std::optional<std::string> attention_reason;
  std::optional<std::string> attention_prompt;
  std::vector<AgentSubagent> subagents;
  std::optional<TerminalProgress> progress;
  std::optional<SessionStall> stall;
  std::optional<Uuid> layout_slot;
};
REC_DECLARE(SessionInfo)

}  // namespace wendro
