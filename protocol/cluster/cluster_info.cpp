#include "protocol/cluster/cluster_info.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(NodeRole, V(Leader, "leader"))

// The "chat" folder keys are the names older nodes still send. The array form needs the
// storage element (null allowed) although the key may be missing.
REC_RECORD(NodeInfo, F(id).req(), F(display_name).opt_or_none(), F(role).req(), F(address).req(),
           F(peer_address).req(), F(connected).def(), F(last_heartbeat).opt_or_none(), F(version).opt_or_none(),
           F(platform).opt_or_none(), F(addresses).def(), F(default_pty_shell).opt_or_none(),
           F(default_session_user).opt_or_none(), F(default_agent_dir).opt_or_none().alias("default_chat_dir"),
           F(agent_workspaces_dir).opt_or_none().alias("chat_workspaces_dir"), F(daemon_hash).opt_or_none(),
           F(commands).def(), F(build_date).opt_or_none(), F(client_artifact_count).def(),
           F(daemon_platforms).def(), F(cli_version).opt_or_none(), F(metrics).opt_or_none(), F(storage).opt(),
           F(web_tls).def(), F(identity).opt_or_none(), F(identity_conflict).opt_or_none(),
           F(admitted_by).opt_or_none(), F(tunnel_endpoint_id).opt_or_none(), F(tunnel_relay_url).opt_or_none(),
           F(update_in_progress).def(), F(host).opt_or_none())

REC_RECORD(VaultBlockedPeer, F(node_id).req(), F(vault).req())

REC_RECORD(ClusterInfo, F(node_id).req(), F(display_name).opt_or_none(), F(peers).req(), F(version).opt_or_none(),
           F(addresses).def(), F(default_pty_shell).opt_or_none(), F(default_session_user).opt_or_none(),
           F(default_agent_dir).opt_or_none().alias("default_chat_dir"),
           F(agent_workspaces_dir).opt_or_none().alias("chat_workspaces_dir"), F(daemon_hash).opt_or_none(),
           F(last_heartbeat).opt_or_none(), F(commands).def(), F(build_date).opt_or_none(),
           F(client_artifact_count).def(), F(daemon_platforms).def(), F(cli_version).opt_or_none(),
           F(metrics).opt_or_none(), F(storage).opt(), F(web_tls).def(), F(identity).opt_or_none(),
           F(tunnel_endpoint_id).opt_or_none(), F(tunnel_relay_url).opt_or_none(), F(update_in_progress).def(),
           F(host).opt_or_none(), F(unowned_peer_addresses).def(), F(vault_blocked_peers).def(),
           F(trust_zones).opt_or_none())

}  // namespace wendro
