#include "protocol/session/grant.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(SessionGrantKind, V(Agent, "agent"), V(Assistant, "assistant"))

// Strict: a grant with a key this version does not know is not one it signed.
REC_RECORD_STRICT(SessionGrant, F(s).req(), F(u).req(), F(sid).opt_or_none().omit_absent(),
                  F(chat).opt_or_none().omit_absent())

}  // namespace wendro
