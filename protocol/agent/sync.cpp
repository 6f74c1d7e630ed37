/*
 * Field lists for the sync records. A change must name both its entries and its removed paths,
 * even when one list is empty.
 */
#include "protocol/agent/sync.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(AgentWorkspaceChange, F(base_updated_at).opt(), F(entries).req(), F(removed).req())
REC_RECORD(AgentContentWant, F(agent_id).req().alias("chat_id"), F(workspace).req())
REC_RECORD(ReadMarkUpdate, F(key).req(), F(fingerprint).opt_or_none())
REC_RECORD(ReadMark, F(key).req(), F(fingerprint).opt(), F(updated_at).req())

}  // namespace wendro
