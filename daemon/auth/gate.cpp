#include "daemon/auth/gate.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "protocol/client_message/agents.hpp"
#include "protocol/client_message/factory_company.hpp"
#include "protocol/client_message/sessions.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/toml/secret_keys.hpp"

namespace wendro::daemon {
namespace {

using K = ClientMessageKind;

std::set<K> kinds_of(std::initializer_list<std::string_view> tags) {
  std::set<K> out;
  for (auto t : tags) out.insert(client_message_kind_from_tag(t));
  out.erase(K::Unknown);
  return out;
}

// What the client's tool servers and hooks send for their own session. The node trust
// commands (membership, controllers, trust zones, the cluster token) are left out: they change
// the whole cluster, which a program inside one session must not.
const std::set<K>& session_credential_kinds() {
  static const std::set<K> kinds = kinds_of({
      "keepalive", "user_active", "accept_factory_share", "add_factory_card_comment", "add_report_attachment",
      "agent_turn_failed", "app_perf", "assign", "cancel_task", "check_github_app", "close_teammate_agent",
      "cluster_status", "company_owner_action", "create_factory_share", "create_factory_user", "create_note",
      "create_project", "create_task", "delete_note", "delete_project", "delete_task", "dry_run_factory_project",
      "edit_factory_checklist", "fix_ai_setup", "get_ai_setup", "get_app_log", "get_azure_devops_snapshot",
      "get_change_entry", "get_cluster_config", "get_cluster_members", "get_cluster_preferences", "get_daemon_log",
      "get_factory_board", "get_factory_card_journal", "get_factory_overview", "get_frontend_diagnostics",
      "get_github_snapshot", "get_lessons", "get_node_controllers", "get_session_history", "get_team",
      "get_team_inbox", "get_team_roster", "handoff", "hold_factory_card", "inspect_factory_project",
      "install_factory_user_cli", "list_agent_context", "list_agent_models", "list_agents",
      "list_azure_devops_accounts", "list_change_history", "list_connected_clients", "list_factory_files",
      "list_factory_shares", "list_factory_users", "list_github_accounts", "list_notes", "list_projects",
      "list_reports", "list_sessions", "list_task_runs", "list_tasks", "list_teams", "list_time_data", "list_vaults",
      "move_factory_card", "notify_when_agent_idle", "patch_cluster_preferences", "patch_factory_project",
      "post_report", "propose_assistant_action", "propose_lesson", "read_agent_context_file", "read_agent_tail",
      "read_factory_file", "read_note", "refresh_team_leader", "relay_team_message", "release_factory_card",
      "remove_time_entry", "remove_time_project", "rename_agent", "rename_note", "rename_session",
      "report_session_subagent", "report_worker_result", "revoke_factory_share", "run_factory_step",
      "save_factory_card", "save_factory_file", "save_factory_project", "save_github_account", "save_time_entry",
      "save_time_project", "search_notes", "send_agent_from_agent", "send_company_message", "send_input",
      "set_factory_check_result", "set_layout_slot", "set_session_attention", "spawn_teammate_agent",
      "start_timer", "stop_agent_subagent", "stop_timer", "tag", "team_merge", "team_wait", "trigger_task",
      "update_factory_share", "update_project", "update_report", "update_task", "update_team", "write_note",
  });
  return kinds;
}

const std::set<K>& factory_share_kinds() {
  static const std::set<K> kinds = kinds_of({
      "keepalive", "get_factory_board", "revoke_factory_share", "list_factory_repos", "save_factory_project",
      "patch_factory_project", "inspect_factory_project", "dry_run_factory_project", "get_factory_repo_rules",
      "list_factory_files", "read_factory_file", "save_factory_file", "publish_factory_rules", "save_factory_card",
      "save_factory_project_board", "import_factory_issues", "move_factory_card", "move_factory_card_to_project",
      "approve_factory_proposal", "hold_factory_card", "release_factory_card", "get_factory_card_journal",
      "add_factory_card_comment", "set_factory_check_result", "edit_factory_checklist", "factory_item_action",
      "answer_factory_decision", "approve_factory_plan", "send_company_message", "company_owner_action",
  });
  return kinds;
}

// A member works with sessions on the OS users the owner granted; everything that changes the
// node itself stays with the owner.
const std::set<K>& member_kinds() {
  static const std::set<K> kinds = kinds_of({
      "keepalive", "user_active", "list_sessions", "new_session", "attach", "detach", "open_session",
      "close_session", "subscribe_output", "unsubscribe_output", "send_input", "send_pty_input", "resize_pty",
      "claim_session", "get_session_history", "get_session_history_page", "rename_session", "kill_session",
      "list_projects", "list_agents", "create_agent", "create_task", "list_tasks", "list_task_runs",
  });
  return kinds;
}

// The session a request names, when it names one by "session_id".
std::optional<std::string> named_session(const ClientMessage& request) {
  auto v = json::parse(to_json(request));
  if (!v || !v->is_object()) return std::nullopt;
  const json::Value* sid = v->find("session_id");
  if (!sid || !sid->is_string()) return std::nullopt;
  return sid->as_string();
}

std::string refused(const ClientMessage& r, std::string_view reason) {
  return std::string(r.name()) + " is refused: " + std::string(reason);
}

std::optional<std::string> factory_agent_refusal(const GateServices& s, const SessionCredentialIdentity& c,
                                                 std::string_view name) {
  std::string text(name);
  if (is_factory_user_name(c.os_user))
    return text + " is refused: the factory's own agents cannot change factory projects or accounts";
  if (!c.session_id || !s.is_factory_agent_session) return std::nullopt;
  auto factory = s.is_factory_agent_session(*c.session_id);
  if (!factory) return text + " is refused: the agent could not be checked (" + factory.error().to_string() + ")";
  if (*factory) return text + " is refused: the factory's own agents cannot change factory projects or accounts";
  return std::nullopt;
}

std::optional<std::string> session_credential_rules(const GateServices& s, const SessionCredentialIdentity& c,
                                                    const ClientMessage& r) {
  std::string name(r.name());
  if (auto* t = r.get<client_message::CreateTask>()) {
    bool own_node = !t->node_id || (s.node_id && *t->node_id == *s.node_id);
    if (!own_node || !t->failover_nodes.empty())
      return refused(r,
                     "a session credential only controls work on its own node. Run it from the Wendro app or with "
                     "the admin token.");
    return task_env_refusal(name, t->env);
  }
  if (auto* t = r.get<client_message::UpdateTask>()) {
    if (t->env) return task_env_refusal(name, *t->env);
    return std::nullopt;
  }
  if (auto* save = r.get<client_message::SaveFactoryCard>()) {
    std::expected<std::optional<FactoryCard>, std::string> stored{std::nullopt};
    if (s.load_factory_card) {
      auto loaded = s.load_factory_card(save->card.id);
      if (loaded) stored = std::move(*loaded);
      else stored = std::unexpected(loaded.error().to_string());
    }
    std::optional<std::string> agent_rule;
    if (stored && *stored) agent_rule = factory_agent_refusal(s, c, name);
    return card_save_refusal(name, stored, save->card, agent_rule);
  }
  if (r.kind == K::SaveFactoryProject || r.kind == K::PatchFactoryProject || r.kind == K::SaveGithubAccount ||
      r.kind == K::CheckGithubApp || r.kind == K::CreateFactoryUser)
    return factory_agent_refusal(s, c, name);
  return std::nullopt;
}

void redact_value(json::Value& v) {
  if (v.is_object()) {
    auto& members = v.as_object();
    std::erase_if(members, [](const json::Member& m) { return m.key != "type" && toml::is_secret_key(m.key); });
    for (auto& m : members) redact_value(m.value);
  } else if (v.is_array()) {
    for (auto& e : v.as_array()) redact_value(e);
  }
}

template <class P>
void force_run_as(ClientMessage& r, const std::optional<std::string>& user) {
  if (auto* p = r.payload.get<P>()) p->run_as_user = user;
}

}  // namespace

bool is_factory_user_name(std::string_view user) {
  if (user == "wendro-factory") return true;
  constexpr std::string_view prefix = "wendro-factory-";
  if (!user.starts_with(prefix) || user.size() == prefix.size() || user.size() > prefix.size() + 32) return false;
  return std::all_of(user.begin() + prefix.size(), user.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::optional<std::string> restricted_identity_check(const ConnectionIdentity& identity, const ClientMessage& request) {
  std::string name(request.name());
  if (identity.is_admin()) return std::nullopt;
  if (auto* c = identity.session_credential()) {
    if (!session_credential_kinds().contains(request.kind)) return name + " is not permitted for a session credential";
    if (c->session_id) {
      if (auto sid = named_session(request); sid && *sid != c->session_id->to_string())
        return name + " is not permitted for a session credential";
    }
    return std::nullopt;
  }
  if (identity.member()) {
    if (member_kinds().contains(request.kind)) return std::nullopt;
    return name + " is not permitted for a team member. Ask the node owner to run it.";
  }
  if (factory_share_kinds().contains(request.kind)) return std::nullopt;
  return name + " is not permitted over a factory share.";
}

std::optional<std::string> authorize_client_request(const GateServices& services, const ConnectionIdentity& identity,
                                                    const ClientMessage& request) {
  if (identity.is_admin()) return std::nullopt;
  if (auto pre = restricted_identity_check(identity, request)) return pre;
  if (auto* c = identity.session_credential()) return session_credential_rules(services, *c, request);
  if (auto* m = identity.member()) {
    const std::optional<std::string>* run_as = nullptr;
    if (auto* p = request.get<client_message::NewSession>()) run_as = &p->run_as_user;
    if (auto* p = request.get<client_message::CreateAgent>()) run_as = &p->run_as_user;
    if (auto* p = request.get<client_message::CreateTask>()) run_as = &p->run_as_user;
    if (run_as && (!*run_as || std::find(m->os_users.begin(), m->os_users.end(), **run_as) == m->os_users.end())) {
      std::string allowed;
      for (const auto& u : m->os_users) allowed += (allowed.empty() ? "" : ", ") + u;
      return refused(request, "team member " + m->display_name + " may not run as " +
                                  (*run_as ? **run_as : std::string("the daemon's own account")) + " (allowed: " +
                                  (allowed.empty() ? std::string("no OS user on this node") : allowed) +
                                  "). Ask the node owner to change your OS users under Settings > Members.");
    }
  }
  return std::nullopt;
}

void constrain_member_run_as(const MemberIdentity& member, ClientMessage& request) {
  auto fix = [&](std::optional<std::string>& run_as) {
    if (run_as && std::find(member.os_users.begin(), member.os_users.end(), *run_as) != member.os_users.end()) return;
    run_as = member.default_os_user;
  };
  if (auto* p = request.payload.get<client_message::NewSession>()) fix(p->run_as_user);
  if (auto* p = request.payload.get<client_message::CreateAgent>()) fix(p->run_as_user);
  if (auto* p = request.payload.get<client_message::CreateTask>()) fix(p->run_as_user);
}

void constrain_session_run_as(const SessionCredentialIdentity& credential, ClientMessage& request) {
  force_run_as<client_message::NewSession>(request, credential.os_user);
  force_run_as<client_message::CreateAgent>(request, credential.os_user);
  force_run_as<client_message::CreateTask>(request, credential.os_user);
}

void stamp_share_request(const FactoryShareIdentity& share, ClientMessage& request) {
  auto stamp = [&](std::optional<ClientIdentity>& person) { person = share.acting; };
  if (auto* p = request.payload.get<client_message::SaveFactoryCard>()) stamp(p->person);
  if (auto* p = request.payload.get<client_message::MoveFactoryCard>()) stamp(p->person);
  if (auto* p = request.payload.get<client_message::MoveFactoryCardToProject>()) stamp(p->person);
  if (auto* p = request.payload.get<client_message::ApproveFactoryProposal>()) stamp(p->person);
  if (auto* p = request.payload.get<client_message::HoldFactoryCard>()) stamp(p->person);
  if (auto* p = request.payload.get<client_message::ReleaseFactoryCard>()) stamp(p->person);
  if (auto* p = request.payload.get<client_message::FactoryItemAction>()) stamp(p->person);
}

void adjust_request_for_identity(const ConnectionIdentity& identity, ClientMessage& request) {
  if (auto* m = identity.member()) constrain_member_run_as(*m, request);
  else if (auto* s = identity.factory_share()) stamp_share_request(*s, request);
  else if (auto* c = identity.session_credential()) constrain_session_run_as(*c, request);
}

bool is_protected_task_env_key(std::string_view name) {
  if (name.size() < 3) return false;
  std::string up(name);
  for (char& ch : up)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  static constexpr std::array<std::string_view, 12> kExact{"LOCPATH",     "NLSPATH",          "NIS_PATH", "GCONV_PATH",
                                                           "GETCONF_DIR", "HOSTALIASES",      "LOCALDOMAIN",
                                                           "RES_OPTIONS", "GLIBC_TUNABLES",   "RESOLV_HOST_CONF",
                                                           "TZDIR",       "TMPDIR"};
  if (std::find(kExact.begin(), kExact.end(), up) != kExact.end()) return true;
  std::string_view u = up;
  return u.starts_with("LD_") || u.starts_with("DYLD_") || u.starts_with("MALLOC_");
}

std::optional<std::string> task_env_refusal(std::string_view request_name,
                                            const std::map<std::string, std::string>& env) {
  std::string names;
  for (const auto& [k, v] : env)
    if (is_protected_task_env_key(k)) names += (names.empty() ? "" : ", ") + k;
  if (names.empty()) return std::nullopt;
  return std::string(request_name) + " is refused: a session credential cannot set " + names +
         " in a task env. The task env is applied after the account switch, so the switch never sees it; this "
         "refusal is defence in depth against a root process loading code from it. Set it inside the task's "
         "command instead, or use the node admin token.";
}

std::optional<std::string> card_save_refusal(std::string_view request_name,
                                             const std::expected<std::optional<FactoryCard>, std::string>& stored,
                                             const FactoryCard& card,
                                             const std::optional<std::string>& factory_agent) {
  std::string name(request_name);
  if (!stored) return name + " is refused: the card could not be checked (" + stored.error() + ")";
  if (!*stored) {
    bool proposal = card.column == FactoryColumn::Backlog && !card.removed &&
                    std::holds_alternative<FactoryCardAuthor::Employee>(card.author.v) && !card.run_id &&
                    !card.claimed_by && !card.hold;
    if (proposal) return std::nullopt;
    return name + " is refused: a session credential files a new card only as a Backlog proposal";
  }
  if (factory_agent) return factory_agent;
  const FactoryCard& old = **stored;
  std::string changed;
  auto check = [&](bool differs, std::string_view label) {
    if (differs) changed += (changed.empty() ? "" : ", ") + std::string(label);
  };
  check(card.board_id != old.board_id, "board");
  check(card.source != old.source, "linked issue");
  check(card.recipe != old.recipe, "recipe");
  check(card.agent != old.agent, "agent");
  check(card.parent_id != old.parent_id, "parent");
  check(card.depends_on != old.depends_on, "dependencies");
  check(card.run_as_user != old.run_as_user, "run-as user");
  check(card.stages != old.stages, "stages");
  if (changed.empty()) return std::nullopt;
  return name + " is refused: an agent edits a card's title, brief, labels and acceptance checks; its " + changed +
         " stay with the owner";
}

std::optional<std::string> redact_for_session_credential(std::string_view frame) {
  auto v = json::parse(frame);
  if (!v || !v->is_object()) return std::nullopt;
  redact_value(*v);
  return json::to_compact(*v);
}

}  // namespace wendro::daemon
