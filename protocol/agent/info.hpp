/*
 * Holds an agent's identity, settings, workspace, activity and links as one plain value. The
 * REC_RECORD list in info.cpp names the same fields in the same order, so a field added or moved
 * here needs the same change there.
 */
#pragma once
// The description of an agent that clients receive.

#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/parts.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/agent/transcript/subagent.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct AgentInfo {
  std::optional<Uuid> pinned_node_id;
  std::optional<Uuid> runtime_node_id;
  Uuid id;
  std::optional<Uuid> project_id;
  std::string title;
  AgentProvider provider{};
  std::optional<std::string> model;
  std::optional<std::string> permission_mode;
  std::optional<std::string> effort;
  // No value and an empty list are different states; keep them apart when copying or editing.
  std::optional<std::vector<std::string>> mcp_servers;
  std::optional<std::string> run_as_user;
  AgentWorkspaceKind workspace_kind{};
  std::string workspace_dir;
  std::optional<Uuid> session_id;
  std::vector<AgentAttachment> attachments;
  bool is_working = false;
  bool awaiting_input = false;
  bool limit_waiting = false;
  std::vector<AgentBackgroundTask> background_tasks;
  std::vector<AgentSubagent> subagents;
  std::optional<Timestamp> last_answer_at;
  std::optional<Timestamp> read_at;
  std::optional<ClientIdentity> owner;
  std::optional<Uuid> factory_project_id;
  std::optional<Uuid> layout_slot;
  std::vector<std::string> report_tags;
  bool report_auto_deliver = false;
  std::optional<AgentFactoryLink> factory;
  std::optional<AgentTeamLink> team;
  // The only flag that starts true, so a default-built value accepts messages. info.cpp also gives
  // it the alias `accept_chat_messages`, which must stay for data using that key.
  bool accept_agent_messages = true;
  Timestamp created_at;
  Timestamp updated_at;
};
REC_DECLARE(AgentInfo)

}  // namespace wendro
