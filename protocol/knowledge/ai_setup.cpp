/*
 * Gives the set-up report and the back-up settings their record names and field rules. No field of
 * BackupSettings is marked required, while the report requires most of its own.
 */
#include "protocol/knowledge/ai_setup.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// Check states and sync modes are required where records use them; their zero values in the header
// would otherwise read as Ok and TwoWay.
REC_ENUM(AiSetupCheckState, V(Ok, "ok"), V(Missing, "missing"), V(NotApplicable, "not_applicable"),
         V(Disabled, "disabled"), V(Error, "error"))
REC_ENUM(AgentSyncMode, V(TwoWay, "two_way"), V(ReceiveOnly, "receive_only"), V(Manual, "manual"))
REC_ENUM(BackupTarget, V(Cloud, "cloud"), V(Git, "git"), V(S3, "s3"), V(Off, "off"))

REC_RECORD(AiSetupCheck, F(key).req(), F(label).req(), F(state).req(), F(detail).opt_or_none())
REC_RECORD(BackupSettings, F(target).def(), F(git_dir).opt_or_none(), F(git_remote).opt_or_none(),
           F(s3_prefix).opt_or_none(), F(keep_versions).def())
REC_RECORD(AiSetupStatus, F(node_id).opt_or_none(), F(node_name).req(), F(user).req(), F(enabled).req(),
           F(agent_sync).req(), F(cli_auto_update).req(), F(checks).req(), F(backup).req(),
           F(last_backup_at).opt_or_none(), F(last_backup_error).opt_or_none())

}  // namespace wendro
