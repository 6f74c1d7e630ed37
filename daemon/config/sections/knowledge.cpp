/*
 * Lists the `[knowledge]` fields for the record layer, with each of them optional in the text.
 */
#include "daemon/config/sections/knowledge.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro::config {

REC_RECORD(KnowledgeSection, F(enabled).def(), F(backup).def(), F(imported).def(), F(agent_sync).def(),
           F(cli_auto_update).def())

}  // namespace wendro::config
