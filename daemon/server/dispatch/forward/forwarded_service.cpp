#include "daemon/server/dispatch/forward/forwarded_service.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "daemon/server/identity.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "daemon/server/dispatch/forward/session.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/named_ids.hpp"
#include "protocol/client_message/routing.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/json/parser.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::server {

namespace asio = boost::asio;
using K = ClientMessageKind;

namespace {

const log::Log& bridge_log() {
  static const log::Log log("wendro_daemon::cluster_bridge");
  return log;
}

const log::Log& server_log() {
  static const log::Log log("wendro_daemon::server");
  return log;
}

// The kinds the owner serves for a peer, by family: sessions, projects and their files, git,
// tasks, teams, node files, SSH, the node itself, agent configuration and voice, and the
// families served beside them (client logs, reports, forge accounts, the factory, AI setup,
// change history, plugins, scheduled sends, usage, time connectors).
constexpr std::string_view kForwardedTags[] = {
    "new_session", "send_input", "kill_session", "restart_pty_process", "adopt_session", "rename_session",
    "tag_session", "claim_session", "send_pty_input", "resize_pty", "open_terminal", "get_session_history",
    "get_session_history_page", "get_session_activity", "save_session_file", "export_session",
    "create_project", "list_projects", "update_project", "delete_project", "list_project_import_candidates",
    "import_projects", "clone_project", "get_project_repos", "list_project_files", "read_project_file",
    "read_project_file_binary", "read_project_file_chunk", "write_project_file", "create_project_file",
    "create_project_directory", "move_project_entry", "copy_project_entry", "delete_project_entry",
    "upload_project_file_chunk", "stage_upload_chunk",
    "git_status", "git_diff", "git_commit", "git_push", "git_pull", "git_stage", "git_unstage", "git_log", "git_refs",
    "git_list_repos", "git_commit_details", "git_commit_diff", "git_ref_operation", "create_worktree", "list_worktrees",
    "remove_worktree", "create_pull_worktree",
    "create_task", "update_task", "delete_task", "cancel_task", "trigger_task", "clear_task_runs", "list_tasks",
    "get_task", "list_task_runs",
    "create_team", "spawn_worker", "delete_team", "report_worker_result", "handoff", "assign", "team_merge",
    "update_team", "relay_team_message", "get_team_roster", "get_team_messages", "team_wait", "refresh_team_leader",
    "get_team_inbox", "list_agent_models",
    "fs_list", "fs_tree", "fs_read_text", "fs_read_binary", "fs_write_text", "fs_create_file", "fs_create_dir",
    "fs_move", "fs_copy", "fs_delete", "fs_read_chunk", "fs_upload_chunk", "fs_search", "fs_prepare_archive",
    "prepare_project_archive", "read_archive_chunk",
    "list_ssh_connections", "list_ssh_credentials", "save_ssh_connection", "save_ssh_credential",
    "move_ssh_secret_to_vault", "delete_ssh_connection", "delete_ssh_credential", "install_ssh_key", "connect_ssh",
    "get_notifications", "sign_node_claim", "list_os_users", "get_node_metrics_history", "run_node_command",
    "get_daemon_log",
    "get_open_router_settings", "set_open_router_settings", "discover_agent_docs", "get_agent_doc_status",
    "preview_agent_doc", "apply_agent_doc", "discover_agent_assets", "get_agent_asset_status", "preview_agent_asset",
    "apply_agent_assets", "get_voice_status", "install_voice_assets", "remove_voice_assets", "set_voice_config",
    "voice_listen", "voice_speak",
    "read_agent_workspace_file", "list_connected_clients", "get_app_log", "get_frontend_diagnostics", "app_perf",
    "reply_to_report_in_session", "continue_report_in_agent", "get_node_controllers", "set_node_controllers",
    "post_report", "update_report", "add_report_attachment", "list_reports", "read_report_attachment_chunk",
    "set_report_state", "mark_reports_read", "list_report_tags", "delete_report", "save_github_account",
    "save_azure_devops_account", "save_gitlab_account", "list_github_accounts", "delete_github_account",
    "set_github_token", "get_github_snapshot", "refresh_github", "get_ai_setup", "fix_ai_setup",
    "list_change_history", "get_change_entry", "restore_change", "list_plugins", "inspect_plugin", "get_plugin_status",
    "get_plugin_log", "schedule_send", "list_scheduled_sends", "update_scheduled_send", "send_scheduled_now",
    "cancel_scheduled_send", "collect_usage", "get_usage_stats",
    "list_vaults", "create_vault", "delete_vault", "list_notes", "read_note", "read_note_binary", "write_note",
    "create_note", "read_note_chunk", "upload_note", "delete_note", "rename_note", "copy_note", "create_folder",
    "set_folder_color", "search_notes", "get_notes_settings", "set_notes_settings", "sync_notes", "test_notes_s3",
    "copy_github_app", "import_github_token_from_gh", "create_github_app_from_manifest", "set_github_app",
    "check_github_app", "get_github_pull", "github_pull_action", "get_github_check_log", "get_github_issue",
    "list_github_repo_issues", "github_issue_action", "get_github_run", "github_run_action", "get_github_projects",
    "get_github_project_board", "github_project_item_move", "list_azure_devops_accounts",
    "delete_azure_devops_account", "set_azure_devops_token", "use_azure_devops_az_cli", "get_azure_devops_snapshot",
    "refresh_azure_devops", "get_azure_devops_pull", "azure_devops_pull_action", "get_azure_devops_build",
    "get_azure_devops_build_log", "azure_devops_build_action", "get_azure_devops_work_item",
    "get_azure_devops_activity", "azure_devops_work_item_action", "azure_devops_plugin_request",
    "list_gitlab_accounts", "delete_gitlab_account", "set_gitlab_token", "get_gitlab_snapshot", "refresh_gitlab",
    "clone_factory_project", "get_factory_board", "create_factory_share", "accept_factory_share",
    "update_factory_share", "revoke_factory_share", "list_factory_shares", "get_factory_overview",
    "list_factory_users", "list_factory_repos", "create_factory_user", "install_factory_user_cli",
    "save_factory_project", "patch_factory_project", "inspect_factory_project", "dry_run_factory_project",
    "save_factory_defaults", "get_factory_repo_rules", "list_factory_files", "read_factory_file", "save_factory_file",
    "publish_factory_rules", "save_factory_card", "save_factory_attachment", "save_factory_project_board",
    "import_factory_issues", "move_factory_card", "move_factory_card_to_project", "approve_factory_proposal",
    "run_factory_step", "hold_factory_card", "release_factory_card", "get_factory_card_journal",
    "add_factory_card_comment", "set_factory_check_result", "edit_factory_checklist", "factory_item_action",
    "answer_factory_decision", "list_factory_holdouts", "save_factory_holdout", "delete_factory_holdout",
    "approve_factory_plan", "send_company_message", "company_owner_action", "save_plugin", "remove_plugin",
    "render_plugin_view", "plugin_view_action", "run_plugin_command", "sync_time_connector", "search_time_tasks",
    "list_time_sync_log",
    "task_move_step", "sync_task_replica", "list_agent_users",
    "prune_agent_files",
};

const std::set<ClientMessageKind>& forwarded_kinds() {
  static const std::set<ClientMessageKind> kinds = [] {
    std::set<ClientMessageKind> out;
    for (auto tag : kForwardedTags)
      if (auto kind = client_message_kind_from_tag(tag); kind != K::Unknown) out.insert(kind);
    return out;
  }();
  return kinds;
}

// What a non-controller may still ask: reads that change nothing on this node.
bool read_only_for_peers(ClientMessageKind kind) {
  static const std::set<ClientMessageKind> kinds = [] {
    std::set<ClientMessageKind> out;
    for (auto tag : {"get_node_metrics_history", "get_node_controllers", "list_vaults", "read_agent_workspace_file",
                     "list_agent_models"})
      out.insert(client_message_kind_from_tag(tag));
    out.erase(K::Unknown);
    return out;
  }();
  return kinds.contains(kind);
}

// The first `n` characters (not bytes) of a text.
std::string first_characters(const std::string& s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < s.size(); ++count) {
    const std::size_t at = pos;
    text::next_code_point(s, pos);
    if (pos <= at) pos = at + 1;
  }
  return s.substr(0, pos);
}

std::string error_json(std::string message) { return to_json(error_reply(std::move(message))); }

// The request with its top-level `node_id` naming this node, when it names another: the owner
// serves what it is sent and never carries it on (a node that only reports the id it was
// asked for keeps it). None when nothing changes.
std::optional<Result<ClientMessage>> served_here(std::string_view payload, ClientMessageKind kind, const Uuid& self) {
  if (kind == K::GetNodeMetricsHistory) return std::nullopt;
  auto doc = json::parse(payload);
  if (!doc || !doc->is_object()) return std::nullopt;
  bool changed = false;
  const std::string own = self.to_string();
  for (auto& member : doc->as_object()) {
    if (member.key != "node_id" || !member.value.is_string() || member.value.as_string() == own) continue;
    if (!Uuid::parse(member.value.as_string())) continue;
    member.value = json::Value(own);
    changed = true;
  }
  if (!changed) return std::nullopt;
  return read_client_message_value(*doc);
}

}  // namespace

asio::awaitable<std::vector<std::string>> collect_handler_replies(const RequestHandler& handler, ClientMessage request,
                                                                  std::optional<Uuid> forwarded_from) {
  auto items = std::make_shared<WriterChannel>();
  ClientOutbound out{items};
  auto replies = std::make_shared<ReplyChannel>();
  IdentityHandle identity = std::make_shared<ConnectionIdentity>(AdminIdentity{});
  const std::string connection = "forwarded-request";
  const RequestContext ctx{out, replies, identity, connection, {}, forwarded_from};
  Result<void> served;
  try {
    served = co_await handler(ctx, std::move(request));
  } catch (const std::exception& e) {
    served = fail(e.what());
  }
  std::vector<std::string> texts;
  while (auto item = items->try_pop()) {
    if (auto* text = std::get_if<WriterItem::Text>(&item->v))
      texts.push_back(std::move(text->text));
    else if (auto* session_text = std::get_if<WriterItem::SessionText>(&item->v))
      texts.push_back(std::move(session_text->text));
    else if (auto* receipt = std::get_if<WriterItem::ReceiptText>(&item->v))
      texts.push_back(std::move(receipt->text));
  }
  while (auto reply = replies->try_pop()) texts.push_back(to_json(*reply));
  if (!served) texts.push_back(error_json(served.error().chain().front()));
  co_return texts;
}

namespace {

// The general path: this node's handler for the kind, never a second forward.
asio::awaitable<std::vector<std::string>> dispatch_forwarded(const ForwardedServices& services, ClientMessage request,
                                                             Uuid from) {
  if (server_log().enabled(log::Level::info))
    server_log().info("server: dispatch_forwarded: handling forwarded message",
                      {log::kv("message", describe_client_message(request))});
  if (request.kind == K::MoveTask || request.kind == K::AbortTaskMove)
    co_return std::vector<std::string>{error_json("public task move orchestration must start on a client connection")};
  if (!served_when_forwarded(request.kind)) co_return std::vector<std::string>{error_json(std::string(kNotForwardable))};
  if (auto session_id = routed_session_id(request); session_id && services.session_is_gone &&
                                                   services.session_is_gone(*session_id)) {
    if (request.kind == K::KillSession && services.retract_session) services.retract_session(*session_id);
    co_return std::vector<std::string>{to_json(ServerMessage::make(server_message::SessionUnknown{*session_id}))};
  }
  const RequestHandler* handler = nullptr;
  if (auto own = services.peer_only.find(request.kind); own != services.peer_only.end()) handler = &own->second;
  else if (services.handlers) handler = services.handlers->find(request.kind);
  if (!handler) co_return std::vector<std::string>{error_json(not_served_text(request.tag()))};
  co_return co_await collect_handler_replies(*handler, std::move(request), from);
}

}  // namespace

void ForwardedSlot::fill(ForwardedServices services) {
  std::lock_guard lock(mutex_);
  services_ = std::make_shared<const ForwardedServices>(std::move(services));
}

std::shared_ptr<const ForwardedServices> ForwardedSlot::get() const {
  std::lock_guard lock(mutex_);
  return services_;
}

std::chrono::seconds forwarded_request_limit(std::string_view payload) {
  if (payload.starts_with(R"({"type":"clone_project")") || payload.starts_with(R"({"type":"clone_factory_project")"))
    return std::chrono::seconds(615);
  return std::chrono::seconds(300);
}

bool FirstWordWriter::write(std::string_view piece) {
  if (done_) return false;
  std::size_t pos = 0;
  while (pos < piece.size()) {
    const std::size_t at = pos;
    auto c = text::next_code_point(piece, pos);
    if (pos <= at) pos = at + 1;
    if (c && (*c == U'(' || *c == U'{' || text::is_unicode_space(*c))) {
      text_.append(piece.substr(0, at));
      done_ = true;
      return false;
    }
  }
  text_.append(piece);
  return true;
}

std::string unsupported_request_text(const std::optional<std::string>& kind, std::string_view daemon_version,
                                     const std::optional<std::string>& client_version) {
  const std::string subject = kind ? "`" + *kind + "`" : std::string("this request");
  if (!client_version)
    return fmt::format("this node runs {} and does not understand {} from a newer client; update the node", daemon_version,
                       subject);
  if (*client_version == daemon_version)
    return fmt::format("this node runs {}, the same version as the client, and does not understand {}", daemon_version,
                       subject);
  return fmt::format("this node runs {} and does not understand {} from a client running {}; update the node",
                     daemon_version, subject, *client_version);
}

ServerMessage unsupported_request_reply(std::string_view raw, std::string_view daemon_version,
                                        const std::optional<std::string>& client_version) {
  std::string kind = "unknown";
  if (auto doc = json::parse(raw); doc && doc->is_object())
    if (const auto* type = doc->find("type"); type && type->is_string()) kind = type->as_string();
  kind = first_characters(kind, 64);
  std::string message = unsupported_request_text(kind, daemon_version, client_version);
  return ServerMessage::make(server_message::UnsupportedRequest{std::move(kind), std::move(message)});
}

bool is_agent_request(const ClientMessage& request) {
  // Every kind the agent router carries to another node (the receiving agent of a message, the
  // lead of a team kind) is one its node serves.
  if (serve_place(request.kind) == ServeRule::agent) return true;
  switch (request.kind) {
    case K::CreateAgent:
    case K::CreateAgentWorkspace:
    case K::CreateWorkspaceProject:
    case K::ListMcpServers:
    case K::ListAgentStartConversations:
      return true;
    default:
      break;
  }
  bool names_agent = false;
  for_each_named_id(
      request, [&](NamedIdKind kind, std::string_view) { names_agent = names_agent || kind == NamedIdKind::agent; },
      true);
  return names_agent;
}

std::optional<std::string> authorize_forwarded_request(bool may_control, const ClientMessage& request) {
  if (may_control || read_only_for_peers(request.kind)) return std::nullopt;
  return std::string(kNotAController);
}

namespace {

// The kinds a node behind a blocked vault still takes through the node that keeps it out.
bool passes_a_blocked_vault(ClientMessageKind kind) {
  switch (kind) {
    case K::ListVaults: case K::CreateVault: case K::DeleteVault: case K::ListNotes: case K::ReadNote:
    case K::ReadNoteBinary: case K::WriteNote: case K::CreateNote: case K::ReadNoteChunk: case K::UploadNote:
    case K::DeleteNote: case K::RenameNote: case K::CopyNote: case K::CreateFolder: case K::SetFolderColor:
    case K::SearchNotes: case K::GetNotesSettings: case K::SetNotesSettings: case K::SyncNotes: case K::TestNotesS3:
    case K::GetPluginStatus: case K::ListAgentModels: case K::ListOsUsers: case K::GetNodeMetricsHistory:
    case K::ReadAgentWorkspaceFile:
      return true;
    default:
      return false;
  }
}

bool lists(const std::vector<std::string>& nodes, std::string_view id) {
  return std::find(nodes.begin(), nodes.end(), id) != nodes.end();
}

}  // namespace

std::optional<std::string> forwarded_control_refusal(const ForwardedGateView& self, bool may_control,
                                                     const ClientMessage& request, std::string_view from) {
  if (auto refusal = authorize_forwarded_request(may_control, request)) return refusal;
  for (const auto& vault : self.vaults) {
    if (!lists(vault.nodes, self.own_id) || lists(vault.nodes, from)) continue;
    if (passes_a_blocked_vault(request.kind)) return std::nullopt;
    return fmt::format(
        "{} is refused by {}: it keeps the {} vault, which is blocked for the node you are connected through, so it "
        "accepts only Notes requests from it. Connect to {} directly to use it",
        debug(request), self.own_name, vault.name, self.own_name);
  }
  return std::nullopt;
}

bool served_when_forwarded(ClientMessageKind kind) { return forwarded_kinds().contains(kind); }

std::span<const std::string_view> forwarded_kind_tags() { return kForwardedTags; }

asio::awaitable<std::vector<std::string>> handle_forwarded_request(const ForwardedSlot& slot, const Uuid& from,
                                                                   std::string payload) {
  auto request = read_client_message(payload);
  if (!request) co_return std::vector<std::string>{error_json("invalid forwarded message: " + request.error().to_string())};
  auto services = slot.get();
  if (services && services->node_id) {
    if (auto here = served_here(payload, request->kind, *services->node_id); here && *here) request = std::move(*here);
  }
  const bool may_control = !services || !services->may_control || services->may_control(from);
  const ForwardedGateView gate = services && services->gate_view ? services->gate_view() : ForwardedGateView{};
  if (auto refusal = forwarded_control_refusal(gate, may_control, *request, from.to_string())) {
    bridge_log().warn("cluster bridge: refused a forwarded request",
                      {log::kv("from", from.to_string()), log::kv("message", *refusal)});
    co_return std::vector<std::string>{error_json(std::move(*refusal))};
  }
  if (request->kind == K::Unknown) {
    const std::string version = services ? services->daemon_version : std::string();
    co_return std::vector<std::string>{to_json(unsupported_request_reply(payload, version))};
  }
  if (!services) {
    const char* text = is_agent_request(*request) ? "agent service is starting; retry shortly"
                                                  : "the node is starting; retry shortly";
    co_return std::vector<std::string>{error_json(text)};
  }
  if (is_agent_request(*request)) {
    const RequestHandler* handler = services->handlers ? services->handlers->find(request->kind) : nullptr;
    if (!handler) co_return std::vector<std::string>{error_json(not_served_text(request->tag()))};
    co_return co_await collect_handler_replies(*handler, std::move(*request), from);
  }
  co_return co_await dispatch_forwarded(*services, std::move(*request), from);
}

std::string forwarded_reply_array(const std::vector<std::string>& replies) {
  std::string out = "[";
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (i) out += ',';
    out += replies[i];
  }
  out += ']';
  return out;
}

}  // namespace wendro::daemon::server
