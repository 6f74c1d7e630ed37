#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

std::shared_ptr<ServerState> build_server_state(ServerStateInputs in) {
  using namespace std::chrono_literals;
  auto state = std::make_shared<ServerState>();
  state->input = std::move(in.input);
  state->token = in.config->loaded->token.value_or("");
  state->draining = std::move(in.draining);
  state->auth_limiter = std::make_shared<AuthRateLimiter>(10, 60s, 300s);
  // A standalone node has no cluster peers to whitelist.
  state->pre_auth = PreAuthLimiter::create(64, 8, 32);
  state->config = std::move(in.config);
  state->identity = std::move(in.identity);
  state->db = std::move(in.db);
  state->sessions = std::move(in.sessions);
  state->broadcasts = in.services->broadcasts;
  state->local_addresses = in.services->local_addresses;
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
  state->built_at = std::chrono::steady_clock::now();
  state->update_check = std::make_shared<UpdateCheck>();
  state->update_check->last_user_activity_secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  in.services->server_state_slot->publish(state);
  return state;
}

}  // namespace wendro::daemon
