#include "daemon/startup/server_state_build.hpp"

#include "daemon/auth/auth_services.hpp"
#include "daemon/auth/rate_limits.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/node_identity.hpp"
#include "daemon/flags/features.hpp"
#include "daemon/node_update/self_update.hpp"
#include "daemon/server/http/pre_auth_limiter.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/startup/agents/internal_requests.hpp"
#include "daemon/startup/wiring/node_update.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/startup/config.hpp"
#include "util/clock.hpp"

namespace wendro::daemon {

namespace {

std::shared_ptr<const AuthServices> build_auth_services(const ServerState& state,
                                                        std::shared_ptr<SessionCredentials> credentials,
                                                        boost::asio::thread_pool* blocking, std::string build_date,
                                                        std::function<boost::asio::awaitable<void>()> sessions_restored) {
  auto auth = std::make_shared<AuthServices>();
  auth->admin_token = state.token;
  auth->config = state.shared_config;
  auth->config_path = state.config->config_path;
  auth->limiter = state.auth_limiter;
  auth->audit = state.audit_log;
  if (state.identity) auth->node_key = state.identity->pair.public_key();
  auth->build_date = std::move(build_date);
  auth->credentials = std::move(credentials);
  auth->credential_live = [sessions = std::weak_ptr<SessionManager>(state.sessions)](
                              const SessionCredentialIdentity& c) {
    auto manager = sessions.lock();
    return manager && c.session_id && manager->session_is_live(*c.session_id);
  };
  auth->members_enabled = [features = state.features] {
    return features && features->feature_enabled("team.members");
  };
  auth->factory_share_enabled = [features = state.features] {
    return features && features->feature_enabled("factory.share");
  };
  auth->blocking = blocking;
  auth->sessions_restored = std::move(sessions_restored);
  return auth;
}

}  // namespace

std::shared_ptr<ServerState> build_server_state(ServerStateInputs in) {
  using namespace std::chrono_literals;
  auto state = std::make_shared<ServerState>();
  state->input = std::move(in.input);
  state->session_loop = std::move(in.session_loop);
  state->blocking = in.blocking;
  state->token = in.config->loaded->token.value_or("");
  state->draining = std::move(in.draining);
  state->internal_agent_requests = std::make_shared<InternalAgentRequests>();
  state->auth_limiter = std::make_shared<AuthRateLimiter>(10, 60s, 300s);
  // A standalone node has no cluster peers to whitelist.
  state->pre_auth = PreAuthLimiter::create(64, 8, 32);
  state->config = std::move(in.config);
  state->identity = std::move(in.identity);
  state->db = std::move(in.db);
  state->sessions = std::move(in.sessions);
  state->broadcasts = in.services->broadcasts;
  state->local_addresses = in.services->local_addresses;
  state->programs = in.services->programs;
  state->cluster_preferences = in.services->cluster_preferences;
  state->audit_log = in.services->audit_log;
  state->shared_config = std::make_shared<config::SharedConfig>(state->config->loaded);  // the same snapshot
  state->features = std::move(in.features);
  state->plaintext_networks = std::make_shared<config::LivePlaintextNetworks>();
  state->plaintext_networks->set(config::parsed_plaintext_networks(state->config->loaded->transport));
  state->projects = std::make_shared<std::map<std::string, db::ProjectRow>>(std::move(in.projects));
  state->local_teams = std::make_shared<std::map<std::string, db::TeamRow>>(std::move(in.teams.teams));
  state->default_session_user = std::move(in.default_session_user);
  state->restart_requested = std::move(in.restart_requested);
  state->shutdown_trigger = std::move(in.shutdown_trigger);
  state->built_at = Clock::real().now_steady();
  state->auth = build_auth_services(*state, std::move(in.credentials), in.blocking, in.services->build_date,
                                    std::move(in.sessions_restored));
  state->node_update = build_node_update_services(*state);
  state->node_update->state->note_user_active();  // idle time counts from the start
  in.services->server_state_slot->publish(state);
  return state;
}

}  // namespace wendro::daemon
