#include "protocol/node/discovery.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// "tailscale_hostname" and "is_qvd" are the names older nodes still send.
REC_RECORD(DiscoveredNode, F(address).req(), F(hostname).opt_or_none().alias("tailscale_hostname"),
           F(reachable).def(), F(is_wendro_daemon).def().alias("is_qvd"), F(daemon_version).opt_or_none(),
           F(display_name).opt_or_none(), F(identity).opt_or_none(), F(source).opt_or_none().omit_absent())
REC_RECORD(OsUserInfo, F(username).req(), F(uid).opt_or_none(), F(is_system).def(), F(home_dir).opt_or_none())

}  // namespace wendro
