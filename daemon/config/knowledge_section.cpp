/*
 * Ties the knowledge enums and structs to their text form for the record layer.
 */
#include "daemon/config/knowledge_section.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro::config {

// The quoted strings are the spellings used in text, so changing one changes which stored values
// can be read.
REC_ENUM(AgentSyncMode, V(two_way, "two_way"), V(receive_only, "receive_only"), V(manual, "manual"))
REC_ENUM(BackupTarget, V(cloud, "cloud"), V(git, "git"), V(s3, "s3"), V(off, "off"))

REC_RECORD(BackupSettings, F(target).def(), F(git_dir).def(), F(git_remote).def(), F(s3_prefix).def(),
           F(keep_versions).def())

REC_RECORD(KnowledgeSection, F(enabled).def(), F(backup).def(), F(imported).def(), F(agent_sync).def(),
           F(cli_auto_update).def())

}  // namespace wendro::config
