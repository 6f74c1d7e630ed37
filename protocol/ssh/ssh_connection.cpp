/*
 * Declares the client and stored forms of an SSH connection and the reasons a check can fail. The
 * client form nests the method in auth; the stored form spreads it over auth_method and optional
 * members.
 */
#include "protocol/ssh/ssh_connection.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// A client form without a port gets 22, whereas the stored form must name one.
REC_RECORD(SshConnection, F(id).req(), F(node_id).opt_or_none(), F(name).req(), F(host).req(), F(port).def(),
           F(username).req(), F(remote_dir).opt_or_none().omit_absent(), F(auth).req(), F(extra_args).def(),
           F(created_at).req(), F(updated_at).req())

// The enciphered secrets travel whole between nodes but are never printed.
REC_RECORD(SshConnectionRecord, F(id).req(), F(name).req(), F(host).req(), F(port).req(), F(username).req(),
           F(remote_dir).opt_or_none(), F(auth_method).req(), F(key_path).opt_or_none(),
           F(password_enc).opt_or_none().secret(), F(passphrase_enc).opt_or_none().secret(),
           F(key_enc).opt_or_none().secret(), F(credential_id).opt_or_none(), F(extra_args).def(),
           F(created_at).req(), F(updated_at).req())

REC_ENUM(SshFailureReason, V(AuthRejected, "auth_rejected"), V(HostKeyChanged, "host_key_changed"),
         V(Unreachable, "unreachable"))

}  // namespace wendro
