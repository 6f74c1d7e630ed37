#include "protocol/cluster/membership.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(MemberRecord, F(node_id).req(), F(identity).req(), F(admitted).req(), F(updated_at).req(),
           F(issuer).req(), F(issuer_identity).req(), F(signature).req())

REC_ENUM(MemberRole, V(Member, "member"), V(Owner, "owner"))

std::string_view member_role_display(MemberRole role) { return role == MemberRole::Owner ? "Owner" : "Member"; }

REC_RECORD(ClusterMember, F(account_id).req(), F(display_name).req(), F(role).def(),
           F(default_os_user).opt_or_none().omit_absent(), F(os_users).def(),
           F(claude_account).opt_or_none().omit_absent())

REC_RECORD(ClusterMembersConfig, F(members).def(), F(updated_at).def())

REC_RECORD(PeerEntry, F(node_id).opt_or_none(), F(name).opt_or_none(), F(addresses).def(),
           F(identity).opt_or_none(), F(identity_updated_at).opt_or_none())

REC_RECORD(NodeRemoval, F(node_id).req(), F(removed).req(), F(updated_at).req())

}  // namespace wendro
