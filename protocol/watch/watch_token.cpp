#include "protocol/watch/watch_token.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(WatchScope, V(Read, "read"), V(Act, "act"), V(Message, "message"), V(Terminal, "terminal"))

REC_RECORD(WatchTokenInfo, F(id).req(), F(label).req(), F(scopes).req(), F(created_at).req(),
           F(last_used_at).opt_or_none(), F(expires_at).opt_or_none(), F(revoked_at).opt_or_none())

}  // namespace wendro
