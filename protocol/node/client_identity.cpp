/*
 * Declares the JSON form of ClientIdentity, whose unset device, account and user are left out.
 */
#include "protocol/node/client_identity.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(ClientIdentity, F(device).opt_or_none().omit_absent(), F(account).opt_or_none().omit_absent(),
           F(user).opt_or_none().omit_absent(), F(team_shared).def())

}  // namespace wendro
