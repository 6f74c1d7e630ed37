/*
 * Gathers an agent's settings, links and content in one value. Metadata, conversation, workspace,
 * attachments and runtime each carry their own update time, so the age of one part can be told
 * apart from that of the others.
 */
#pragma once
// The durable agent as one node hands it to another.

#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/parts.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// The field list in record.cpp follows the member order here, and positions count in the array
// form, so moving a field there changes that form.
struct AgentRecord {
  std::optional<Uuid> pinned_node_id;
  Uuid id;
  std::optional<Uuid> project_id;
  std::string title;
  AgentProvider provider{};
  std::optional<std::string> model;
  std::optional<std::string> permission_mode;
  std::optional<std::string> effort;
  // No list and an empty list are different values here.
  std::optional<std::vector<std::string>> mcp_servers;
  std::optional<std::string> run_as_user;
  AgentWorkspaceKind workspace_kind{};
  std::optional<std::string> workspace_name;
  std::optional<std::string> workspace_renamed_from;
  std::optional<ClientIdentity> owner;
  std::optional<Uuid> factory_project_id;
  std::optional<Uuid> layout_slot;
  std::vector<std::string> report_tags;
  bool report_auto_deliver = false;
  std::optional<AgentFactoryLink> factory;
  std::optional<AgentTeamLink> team;
  // True unless the input says otherwise, under this key or its alias accept_chat_messages.
  bool accept_agent_messages = true;
  Timestamp created_at;
  Timestamp metadata_updated_at;
  std::optional<std::string> conversation_id;
  Timestamp conversation_updated_at;
  std::vector<AgentTranscriptEntry> transcript;
  Timestamp workspace_updated_at;
  std::vector<AgentWorkspaceEntry> workspace_entries;
  std::vector<AgentAttachment> attachments;
  Timestamp attachments_updated_at;  // the Unix epoch until attachments change
  std::optional<Uuid> runtime_node_id;
  // May be missing from the input, like attachments_updated_at, and then keeps the default
  // Timestamp.
  Timestamp runtime_updated_at;
  std::optional<Timestamp> read_at;
  std::optional<AgentContentDigest> elided;
};
REC_DECLARE(AgentRecord)

}  // namespace wendro
