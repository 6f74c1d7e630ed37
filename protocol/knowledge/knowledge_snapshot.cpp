/*
 * Gives the back-up document its record names and field rules. Only the version and creation time
 * are required of a snapshot itself.
 */
#include "protocol/knowledge/knowledge_snapshot.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(SnapshotNote, F(vault_id).def(), F(path).req(), F(content).req())
REC_RECORD(KnowledgeSnapshot, F(version).req(), F(created_at).req(), F(agent_docs).def(), F(agent_assets).def(),
           F(agent_vars).opt_or_none(), F(knowledge).def(), F(notes).def())
REC_RECORD(BackupVersion, F(id).req(), F(created_at).req(), F(size).req())

}  // namespace wendro
