/*
 * Declares the JSON form of NodeHistoryRecord, which requires only node_id and display_name.
 */
#include "protocol/node/node_history.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(NodeHistoryRecord, F(node_id).req(), F(display_name).req(), F(addresses).def(),
           F(identity_hex).opt_or_none(), F(projects).def())

}  // namespace wendro
