/*
 * Declares the JSON form of what a node reports about itself. NodeMetadata holds a list of
 * NodeCommand and an optional NodeHost, so a change to either record also changes the metadata's
 * wire form. The metadata may lack a host, but a host that is present must state its scope.
 */
#include "protocol/node/node_metadata.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// A command needs a name and a program, while args and enabled may be left out.
REC_RECORD(NodeCommand, F(name).req(), F(program).req(), F(args).def(), F(enabled).def())

REC_ENUM(NodeHostScope, V(System, "system"), V(User, "user"))

REC_RECORD(NodeHost, F(machine_id).opt_or_none(), F(hostname).opt_or_none(), F(scope).req(),
           F(os_user).opt_or_none())

// Every key is written, absent values as null: peers tell "unset" from "unknown to this version".
REC_RECORD(NodeMetadata, F(display_name).opt_or_none(), F(version).opt_or_none(), F(platform).opt_or_none(),
           F(advertise_address).opt_or_none(), F(addresses).def(), F(default_pty_shell).opt_or_none(),
           F(default_session_user).opt_or_none(), F(default_agent_dir).opt_or_none(),
           F(agent_workspaces_dir).opt_or_none(), F(daemon_hash).opt_or_none(), F(peer_port).opt_or_none(),
           F(commands).def(), F(build_date).opt_or_none(), F(client_artifact_count).def(),
           F(daemon_platforms).def(), F(cli_version).opt_or_none(), F(web_tls).def(),
           F(tunnel_endpoint_id).opt_or_none(), F(tunnel_relay_url).opt_or_none(), F(instance_id).opt_or_none(),
           F(host).opt_or_none())

}  // namespace wendro
