// The checks start-up gives every client connection: the identity's adjustments, the
// authorization gate with its stored accounts, the credential redaction, and the feature flags,
// the session list and the claims a connection reads or releases.

#include "daemon/startup/requests/services.hpp"

#include "daemon/auth/credential_frames.hpp"
#include "daemon/auth/gate.hpp"
#include "daemon/auth/session_credentials.hpp"
#include "daemon/auth/member_checks.hpp"
#include "daemon/startup/clients/arms.hpp"
#include "daemon/startup/wiring/credential_scope.hpp"
#include "daemon/startup/requests/handlers.hpp"
#include "daemon/server/ws/client/session.hpp"
#include "daemon/forge/github/service_state.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/startup/config.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

void install_client_checks(server::ClientSessionServices& svc, const std::shared_ptr<ServerState>& state) {
  svc.adjust = adjust_request_for_identity;
  svc.restricted_check = restricted_identity_check;
  // This node keeps no factory cards yet, so the card rules find none stored.
  auto gate = std::make_shared<GateServices>();
  bind_credential_scope(*gate, state);
  // A session credential's task may name this node: the rules compare it with this id.
  if (state->config && state->config->loaded && state->config->loaded->cluster && state->config->loaded->cluster->node_id)
    gate->node_id = state->config->loaded->cluster->node_id->to_string();
  if (std::weak_ptr<forge::GithubService> github = state->github; state->github)
    gate->stored_github_account = [github](const Uuid& id) -> std::optional<GithubAccountConfig> {
      auto service = github.lock();
      if (!service) return std::nullopt;
      auto found = service->forge_account(id);
      return found ? std::optional<GithubAccountConfig>(std::move(*found)) : std::nullopt;
    };
  svc.authorize = [gate](const ConnectionIdentity& identity, const ClientMessage& request) {
    return authorize_client_request(*gate, identity, request);
  };
  svc.redact_for_session_credential = redact_for_session_credential;
  // Each credential connection's scope asks the gate's look-ups for the account an agent, a
  // task or a session runs as.
  svc.session_credential_scope = [gate, daemon_account = daemon_os_user()](const SessionCredentialIdentity& credential) {
    auto account_of = [gate](NamedIdKind kind) {
      return [gate, kind](const Uuid& id) -> std::optional<std::optional<std::string>> {
        if (!gate->scope_owner) return std::nullopt;
        auto owner = gate->scope_owner(kind, id);
        if (!owner || !*owner) return std::nullopt;
        return (*owner)->account;
      };
    };
    CredentialFrameScope::Lookups lookups{.agent = account_of(NamedIdKind::agent),
                                          .task = account_of(NamedIdKind::task),
                                          .session = account_of(NamedIdKind::session)};
    auto scope = std::make_shared<CredentialFrameScope>(credential.os_user, daemon_account, std::move(lookups));
    return [scope](std::string text) { return scope->filter(std::move(text)); };
  };

  std::weak_ptr<config::FeatureService> features = state->features;
  svc.feature_flags = [features]() -> std::optional<ServerMessage> {
    auto f = features.lock();
    if (!f) return std::nullopt;
    return feature_flags_reply(*f);
  };
  std::weak_ptr<SessionManager> sessions = state->sessions;
  svc.session_list = [sessions]() -> asio::awaitable<Result<std::vector<ServerMessage>>> {
    auto s = sessions.lock();
    if (!s) co_return std::vector<ServerMessage>{};
    co_return std::vector<ServerMessage>{session_list_message(*s)};
  };
  svc.release_claims = [sessions](const std::string& connection_id) -> std::size_t {
    auto s = sessions.lock();
    return s ? s->release_claims(connection_id).size() : 0;
  };
}

}  // namespace wendro::daemon
