#include "protocol/factory/share.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(FactoryShareRole, V(Home, "home"), V(Guest, "guest"))

REC_RECORD(FactoryShareSide, F(label).req(), F(node_id).req(), F(identity).req(), F(addresses).def(),
           F(tunnel_endpoint_id).opt_or_none(), F(relay_url).opt_or_none())

REC_RECORD(FactoryShare, F(id).req(), F(role).req(), F(name).req(), F(home).req(), F(guest).opt_or_none(),
           F(account_ids).def(), F(project_ids).def(), F(partner_users).def(), F(created_at).req(),
           F(invite_expires_at).opt_or_none(), F(accepted_at).opt_or_none(), F(revoked_at).opt_or_none(),
           F(connected).def(), F(last_error).opt_or_none(), F(updated_at).req())

// A pairing code is short, so the digest of one is as good as the code: it is kept out of debug
// output like the credential itself.
REC_RECORD(StoredShare, F(share).req(), F(code_hash).opt_or_none().secret(), F(credential_hash).opt_or_none(),
           F(credential).opt_or_none().secret(), F(join_failures).def())

}  // namespace wendro
