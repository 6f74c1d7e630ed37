/*
 * Registers the relay's hello as a record whose one key, client_id, is required.
 */
#include "protocol/node/web_relay_hello.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(WebRelayHello, F(client_id).req())

}  // namespace wendro
