/*
 * Declares the replicated session; a missing generation takes its default, while output_history
 * must be present even when empty.
 */
#include "protocol/session/snapshot.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(SessionSnapshot, F(info).req(), F(output_history).req(), F(node_id).opt_or_none().omit_absent(),
           F(generation).def())

}  // namespace wendro
