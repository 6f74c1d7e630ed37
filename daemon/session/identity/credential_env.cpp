#include "daemon/session/identity/credential_env.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::session {

void inject_session_credential(const SessionManager& manager, std::map<std::string, std::string>& env, const Uuid& session_id,
                               const std::optional<std::string>& run_as_user,
                               const std::optional<CredentialScope>& chat_link) {
  SessionGrant grant{.s = chat_link ? chat_link->kind : SessionGrantKind::Agent,
                     .u = run_as_user.value_or(""),
                     .sid = session_id,
                     .chat = chat_link ? std::optional(chat_link->id) : std::nullopt};
  auto minted = manager.issuer().mint(grant);
  if (!minted) return;
  if (!*minted) {
    static const Log log("wendro_daemon::session");
    log.warn("failed to mint the session credential; the session runs without one",
             {kv("session_id", session_id.to_string()), kv("error", minted->error().to_string())});
    env.erase("ZAPH_TOKEN");
    env.erase("WENDRO_TOKEN");
    return;
  }
  env.insert_or_assign("ZAPH_TOKEN", **minted);
  env.insert_or_assign("WENDRO_TOKEN", **minted);
}

}  // namespace wendro::daemon::session
