// Requests on durable agents: defaults and fields left out when absent, fields that must stand
// in the positional form although optional, nested targets with their old names, and the
// scheduled-send receivers.

#include "support.hpp"

namespace wendro::clientmsgtest {
namespace {

const std::string kIdText(kId);

std::string on_agent(std::string_view type, std::string_view rest = "") {
  return fmt::format(R"({{"type":"{}","agent_id":"{}"{}}})", type, kId, rest);
}

TEST(AgentRequests, CreationAndHistory) {
  const std::string create = R"({"type":"create_agent","title":"t","provider":"claude","workspace_kind":"common")";
  expect_cases({
      {create + "}",
       R"({"type":"create_agent","pinned_node_id":null,"title":"t","provider":"claude","model":null,"permission_mode":null,)"
       R"("effort":null,"mcp_servers":null,"run_as_user":null,"workspace_kind":"common","workspace_dir":null,"attachments":[]})"},
      {create + R"(,"attachments":null})", "refused: invalid type: null, expected a sequence"},
      {R"({"type":"create_agent","provider":"claude"})", "refused: missing field `title`"},
      {R"({"type":"create_agent","title":"t","provider":"claude"})", "refused: missing field `workspace_kind`"},
      {R"({"type":"create_agent","title":"t","provider":"Claude","workspace_kind":"common"})",
       "refused: unknown variant `Claude`, expected one of `claude`, `codex`, `opencode`, `openrouter`"},
      {create + R"(,"owner":null,"owner":{}})", "refused: duplicate field `owner`"},
      {R"(["create_agent",null,"t",null,"claude",null,null,null,null,null])",
       "refused: invalid length 9, expected struct variant ClientMessage::CreateAgent with 16 elements"},
      {R"(["open_agent",")" + kIdText + R"("])", on_agent("open_agent")},
      {on_agent("open_agent", R"(,"since":null)"), on_agent("open_agent")},
      {on_agent("open_agent", R"(,"since":"2024-01-02T03:04:05Z")"),
       "refused: invalid type: string \"2024-01-02T03:04:05Z\", expected struct AgentHistoryCursor"},
      {on_agent("mark_agent_read", R"(,"read_at":1700000000000)"),
       "refused: invalid type: integer `1700000000000`, expected an RFC 3339 formatted date and time string"},
      {on_agent("set_agent_report_tags", R"(,"tags":[])"), "refused: missing field `auto_deliver`"},
      {on_agent("set_agent_report_tags"), "refused: missing field `tags`"},
      {on_agent("rename_agent", R"(,"title":"")"), ""},
  });
}

TEST(AgentRequests, WorkspacesAndChangeHistory) {
  expect_cases({
      {R"(["relocate_agent_workspace",")" + kIdText + R"(","/w"])", on_agent("relocate_agent_workspace", R"(,"dir":"/w","copy_settings":false)")},
      {on_agent("relocate_agent_workspace", R"(,"dir":"/w","copy_settings":null)"), "refused: invalid type: null, expected a boolean"},
      {on_agent("move_agent_to_workspace", R"(,"target":{"kind":"with_chat","agent_id":")" + kIdText + R"("})"),
       on_agent("move_agent_to_workspace", R"(,"target":{"kind":"with_agent","agent_id":")" + kIdText + R"("})")},
      {R"(["create_agent_workspace","w"])", R"({"type":"create_agent_workspace","name":"w","node_id":null,"project_id":null})"},
      {R"(["create_workspace_project",")" + kIdText + R"(","w"])",
       R"({"type":"create_workspace_project","request_id":")" + kIdText + R"(","name":"w"})"},
      {R"({"type":"set_read_marks","marks":{}})", "refused: invalid type: map, expected a sequence"},
      {R"({"type":"set_read_marks","marks":[]})", ""},
      {R"({"type":"list_change_history","node_id":"n","kind":"task"})", "refused: missing field `limit`"},
      {R"(["list_change_history",null,null,50])",
       R"({"type":"list_change_history","node_id":null,"kind":null,"limit":50})"},
      {R"({"type":"list_change_history","kind":"agent_workspace","limit":1})",
       "refused: unknown variant `agent_workspace`, expected one of `config`, `node`, `project`, `task`, `chat_workspace`, `team`, `ssh_connection`"},
      {R"(["get_change_entry"])", "refused: invalid length 1, expected struct variant ClientMessage::GetChangeEntry with 2 elements"},
      {R"({"type":"delete_agent_workspace","agent_id":")" + kIdText + R"("})", "refused: missing field `id`"},
  });
}

TEST(AgentRequests, MessagesTurnsAndAttachments) {
  expect_cases({
      {on_agent("send_agent_message", R"(,"text":"t")"), "refused: missing field `files`"},
      {on_agent("send_agent_message", R"(,"text":"t","files":[])"),
       on_agent("send_agent_message", R"(,"text":"t","linked_notes":[],"files":[],"view_context":null)")},
      {on_agent("send_agent_message", R"(,"text":"t","files":[],"linked_notes":null)"),
       "refused: invalid type: null, expected a sequence"},
      {R"(["send_agent_message",")" + kIdText + R"(","t"])",
       "refused: invalid length 3, expected struct variant ClientMessage::SendAgentMessage with 5 elements"},
      {on_agent("approve_agent_permissions", R"(,"request_ids":[])"), "refused: missing field `remember`"},
      {on_agent("approve_agent_permissions", R"(,"request_ids":[],"remember":false)"),
       on_agent("approve_agent_permissions", R"(,"request_ids":[],"answers":{},"remember":false)")},
      {R"({"type":"list_mcp_servers"})", R"({"type":"list_mcp_servers","node_id":null,"agent_id":null,"working_dir":null})"},
      {R"(["list_mcp_servers",null,null])", R"({"type":"list_mcp_servers","node_id":null,"agent_id":null,"working_dir":null})"},
      {R"(["list_mcp_servers",null])",
       "refused: invalid length 1, expected struct variant ClientMessage::ListMcpServers with 3 elements"},
      {on_agent("stop_agent_subagent", R"(,"task_id":5)"), "refused: invalid type: integer `5`, expected a string"},
      {on_agent("open_agent_in_tui", R"(,"rows":65536)"), "refused: invalid value: integer `65536`, expected u16"},
      {on_agent("start_fresh_agent"), "refused: missing field `handoff`"},
      {on_agent("run_agent_shell", R"(,"cols":80.5)"), "refused: invalid type: floating point `80.5`, expected u16"},
      {on_agent("add_agent_attachments", R"(,"items":[])"), on_agent("add_agent_attachments", R"(,"items":[],"workspace_default":false)")},
      {on_agent("get_agent_attachment_statuses", R"(,"refresh":null)"), "refused: invalid type: null, expected a boolean"},
      {R"(["set_agent_workspace_instructions",")" + kIdText + R"("])",
       "refused: invalid length 1, expected struct variant ClientMessage::SetAgentWorkspaceInstructions with 2 elements"},
      {R"(["list_agent_start_conversations",")" + kIdText + R"(",null,null,"codex"])",
       "refused: invalid length 4, expected struct variant ClientMessage::ListAgentStartConversations with 7 elements"},
      {R"(["list_agent_start_conversations",")" + kIdText + R"(",null,null,"codex","common"])",
       R"({"type":"list_agent_start_conversations","request_id":")" + kIdText +
           R"(","node_id":null,"project_id":null,"provider":"codex","workspace_kind":"common"})"},
      {on_agent("read_agent_workspace_file", R"(,"path":"a","offset":1.5)"), "refused: invalid type: floating point `1.5`, expected u64"},
      {on_agent("propose_assistant_action", R"(,"action":{"route":"/r"},"summary":"s")"), "refused: missing field `type`"},
      {R"(["deliver_report_to_agent",")" + kIdText + R"(",")" + kIdText + R"("])",
       "refused: invalid length 2, expected struct variant ClientMessage::DeliverReportToAgent with 5 elements"},
      {on_agent("read_agent_tail", R"(,"last_n":"5")"), "refused: invalid type: string \"5\", expected u32"},
  });
}

TEST(AgentRequests, ScheduledSendsAndTeammates) {
  const std::string target = R"("target":{"kind":"chat","agent_id":")" + kIdText + R"("})";
  expect_cases({
      {R"({"type":"cancel_scheduled_send",)" + target + R"(,"id":")" + kIdText + R"("})",
       R"({"type":"cancel_scheduled_send","target":{"kind":"agent","agent_id":")" + kIdText + R"("},"id":")" + kIdText + R"("})"},
      {R"({"type":"list_scheduled_sends","kind":"agent","agent_id":")" + kIdText + R"("})", "refused: missing field `target`"},
      {R"({"type":"list_scheduled_sends","target":{"kind":"terminal"}})",
       "refused: unknown variant `terminal`, expected one of `agent`, `chat`, `session`"},
      {R"(["update_scheduled_send",{"kind":"session","session_id":")" + kIdText + R"("},")" + kIdText + R"("])",
       "refused: invalid length 2, expected struct variant ClientMessage::UpdateScheduledSend with 3 elements"},
      {R"({"type":"send_scheduled_now",)" + target + R"(,"id":null})", "refused: invalid type: null, expected a formatted UUID string"},
      {R"({"type":"spawn_teammate_agent","lead_agent_id":")" + kIdText + R"(","name":"n","prompt":"p"})",
       R"({"type":"spawn_teammate_agent","lead_agent_id":")" + kIdText + R"(","name":"n","prompt":"p","worktree":false})"},
      {R"({"type":"spawn_teammate_agent","lead_agent_id":")" + kIdText + R"(","name":"n"})", "refused: missing field `prompt`"},
      {R"({"type":"close_teammate_agent","agent_id":")" + kIdText + R"("})", "refused: missing field `lead_agent_id`"},
  });
}

}  // namespace
}  // namespace wendro::clientmsgtest
