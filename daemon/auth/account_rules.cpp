#include "daemon/auth/account_rules.hpp"

#include "daemon/auth/gate.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/client_message/sessions.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon {
namespace {

using K = ClientMessageKind;

std::string refused(const ClientMessage& r, std::string_view reason) {
  return std::string(r.name()) + " is refused: " + std::string(reason);
}

std::string account_label(std::string_view account, std::string_view daemon_account) {
  return std::string(account.empty() ? daemon_account : account);
}

std::optional<std::string> mapping_refusal(const ClientMessage& r, const std::map<std::string, std::string>& mapping,
                                           std::string_view account, std::string_view daemon_account) {
  if (run_as_mapping_is_own(mapping, account, daemon_account)) return std::nullopt;
  return refused(r, "a session credential names only its own account (" + account_label(account, daemon_account) +
                        ") as a project's run-as user");
}

// The stored project, when it is not the credential's own: its refusal.
std::optional<std::string> stored_project_refusal(const GateServices& s, const SessionCredentialIdentity& c,
                                                  const ClientMessage& r, const Uuid& project_id) {
  if (!s.project_run_as) return std::nullopt;
  auto stored = s.project_run_as(project_id);
  if (!stored) return std::nullopt;  // no such project: its handler answers that
  if (run_as_mapping_is_own(*stored, c.os_user, s.daemon_account)) return std::nullopt;
  return refused(r, "project " + project_id.to_string() +
                        " is not this account's: it runs as another account or the owner made it, and a session "
                        "credential changes only the projects that run as its own account");
}

}  // namespace

bool same_account(const std::optional<std::string>& a, std::string_view b, std::string_view daemon_account) {
  const std::string_view x = a && !a->empty() ? std::string_view(*a) : daemon_account;
  const std::string_view y = !b.empty() ? b : daemon_account;
  return text::iequals_ascii(x, y);
}

bool run_as_mapping_is_own(const std::map<std::string, std::string>& run_as_users, std::string_view account,
                           std::string_view daemon_account) {
  if (run_as_users.empty()) return false;
  for (const auto& [node, user] : run_as_users)
    if (user.empty() || !same_account(user, account, daemon_account)) return false;
  return true;
}

std::optional<std::string> account_rule_refusal(const GateServices& s, const SessionCredentialIdentity& c,
                                                const ClientMessage& r) {
  if (const auto* create = r.get<client_message::CreateProject>()) {
    // Left empty only when the credential names no account (constrain_session_project fills it).
    if (create->run_as_users.empty()) return std::nullopt;
    return mapping_refusal(r, create->run_as_users, c.os_user, s.daemon_account);
  }
  if (const auto* update = r.get<client_message::UpdateProject>()) {
    if (auto refusal = stored_project_refusal(s, c, r, update->project_id)) return refusal;
    if (update->run_as_users) return mapping_refusal(r, *update->run_as_users, c.os_user, s.daemon_account);
    return std::nullopt;
  }
  if (const auto* remove = r.get<client_message::DeleteProject>())
    return stored_project_refusal(s, c, r, remove->project_id);
  if (r.kind == K::GetDaemonLog || r.kind == K::ListChangeHistory || r.kind == K::GetChangeEntry) {
    // The log and the history cover every account's work on the node: only the account the
    // daemon runs as could read them itself.
    if (same_account(c.os_user, s.daemon_account, s.daemon_account)) return std::nullopt;
    return refused(r, "the node's log and change history belong to the account the daemon runs as (" +
                          s.daemon_account + "), not to " + c.os_user);
  }
  if (r.kind == K::GetAppLog || r.kind == K::GetFrontendDiagnostics || r.kind == K::AppPerf ||
      r.kind == K::ListConnectedClients) {
    // The apps are the owner's, signed in with the node's own token: their list, logs and
    // recordings are the account's the daemon runs as.
    if (same_account(c.os_user, s.daemon_account, s.daemon_account)) return std::nullopt;
    return refused(r, "the apps connected to the node belong to the account the daemon runs as (" + s.daemon_account +
                          "), not to " + c.os_user);
  }
  if (r.kind == K::FixAiSetup || r.kind == K::GetClusterPreferences || r.kind == K::PatchClusterPreferences ||
      r.kind == K::ListTimeData ||
      r.kind == K::SaveTimeProject || r.kind == K::RemoveTimeProject || r.kind == K::SaveTimeEntry ||
      r.kind == K::RemoveTimeEntry || r.kind == K::StartTimer || r.kind == K::StopTimer) {
    // The node's settings and its time records are the owner's, kept for every account on the
    // node: only the account the daemon runs as changes (or reads the records of) them.
    if (same_account(c.os_user, s.daemon_account, s.daemon_account)) return std::nullopt;
    return refused(r, "the node's settings and time records belong to the account the daemon runs as (" +
                          s.daemon_account + "), not to " + c.os_user);
  }
  const bool daemons_own = same_account(c.os_user, s.daemon_account, s.daemon_account);
  if ((r.kind == K::CreateFactoryUser || r.kind == K::InstallFactoryUserCli) && !daemons_own) {
    // A factory user is an account of the machine, made and equipped with the daemon's rights.
    return refused(r, "factory users are made by the account the daemon runs as (" + s.daemon_account + "), not by " +
                          c.os_user);
  }
  if (const auto* save = r.get<client_message::SaveGithubAccount>(); save && !daemons_own && s.stored_github_account &&
                                                                      s.stored_github_account(save->account.id)) {
    // A stored forge account (its token, its app) serves every account's factory work.
    return refused(r, "GitHub account " + save->account.id.to_string() +
                          " is stored for the node; only the account the daemon runs as (" + s.daemon_account +
                          ") changes it");
  }
  return std::nullopt;
}

bool identity_sees_account(const ConnectionIdentity& identity, const std::optional<std::string>& run_as,
                           std::string_view daemon_account) {
  if (identity.is_admin()) return true;
  if (const auto* c = identity.session_credential()) return same_account(run_as, c->os_user, daemon_account);
  if (const auto* m = identity.member()) {
    for (const auto& user : m->os_users)
      if (same_account(run_as, user, daemon_account)) return true;
    return false;
  }
  return false;
}

void constrain_session_project(const SessionCredentialIdentity& credential, ClientMessage& request) {
  auto* create = request.payload.get<client_message::CreateProject>();
  // A superuser credential is the daemon's own account: its project runs as the node's
  // default session user (or is refused there), never as root by a mapping made here.
  if (!create || !create->run_as_users.empty() || credential.os_user.empty() || credential.superuser) return;
  create->run_as_users.emplace("*", credential.os_user);
}

}  // namespace wendro::daemon
