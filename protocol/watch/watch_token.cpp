#include "protocol/watch/watch_token.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The claims are signed as written: the key order and "exp":null for no expiry are fixed.
REC_RECORD(WatchTokenClaims, F(v).req(), F(node).req(), F(tid).req(), F(scopes).req(), F(exp).opt_or_none())

REC_ENUM(WatchScope, V(Read, "read"), V(Act, "act"), V(Message, "message"), V(Terminal, "terminal"))

REC_RECORD(WatchTokenInfo, F(id).req(), F(label).req(), F(scopes).req(), F(created_at).req(),
           F(last_used_at).opt_or_none(), F(expires_at).opt_or_none(), F(revoked_at).opt_or_none())

}  // namespace wendro
