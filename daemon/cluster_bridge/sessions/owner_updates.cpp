// The owner's word on a session's terminal size and claim, applied to this node's entry and
// told to its clients.

#include "daemon/cluster_bridge/sessions/across_nodes.hpp"

#include "daemon/session/session.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/peer_message/streams.hpp"

namespace wendro::daemon::cluster_bridge {

namespace pm = peer_message;

void on_session_resized(ClusterBridge& services, const pm::PeerSessionResized& resized) {
  bridge_log().debug("PeerSessionResized: authoritative size from owner",
                     {kv("session_id", resized.session_id.to_string()), kv("cols", resized.cols), kv("rows", resized.rows)});
  if (resized.cols == 0 || resized.rows == 0) return;
  auto entry = services.sessions->find_session(resized.session_id);
  if (!entry) return;
  auto changed = entry->with_state([&](session::SessionState& st) -> std::optional<SessionInfo> {
    if (st.info.pty_cols == resized.cols && st.info.pty_rows == resized.rows) return std::nullopt;
    st.size = {resized.cols, resized.rows};
    st.info.pty_cols = resized.cols;
    st.info.pty_rows = resized.rows;
    return st.info;
  });
  if (changed) services.sessions->updates().send(std::move(*changed));
}

void on_session_claimed(ClusterBridge& services, const pm::PeerSessionClaimed& claimed) {
  bridge_log().debug("PeerSessionClaimed: applying remote claim from peer",
                     {kv("session_id", claimed.session_id.to_string()), kv("claimed_by", claimed.claimed_by.value_or("")),
                      kv("claim_id", claimed.claim_id.value_or(""))});
  if (auto entry = services.sessions->find_session(claimed.session_id)) {
    entry->with_state([&](session::SessionState& st) {
      st.info.claimed_by = claimed.claimed_by;
      st.info.claim_holder = claimed.claim_holder;
      if (claimed.claim_id) {
        st.info.claim_id = claimed.claim_id;
      } else if (!claimed.claimed_by) {
        st.info.claim_id.reset();
      }
    });
  }
  services.sessions->claims().send({.session_id = claimed.session_id,
                                    .claimed_by = claimed.claimed_by,
                                    .claim_id = claimed.claim_id,
                                    .claim_holder = claimed.claim_holder});
}

}  // namespace wendro::daemon::cluster_bridge
