#include "protocol/client_message/agents/ssh_agents.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// Knowledge, lessons and the AI set-up
REC_CLIENT_PAYLOAD(ListKnowledge, F(kind).opt_or_none())
REC_CLIENT_PAYLOAD(SaveKnowledge, F(entry).req())
REC_CLIENT_PAYLOAD(ProposeLesson, F(title).req(), F(body).req(), F(repo_path).opt_or_none(), F(source).opt_or_none())
REC_CLIENT_PAYLOAD(GetLessons, F(repo_path).opt_or_none())
REC_CLIENT_PAYLOAD(GetAiSetup, F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(FixAiSetup, F(enabled).opt_or_none(), F(agent_sync).opt_or_none(),
                   F(cli_auto_update).opt_or_none(), F(node_id).opt_or_none())
// Voice
REC_CLIENT_PAYLOAD(GetVoiceStatus, F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(InstallVoiceAssets, F(node_id).opt_or_none(), F(asset_ids).req())
REC_CLIENT_PAYLOAD(RemoveVoiceAssets, F(node_id).opt_or_none(), F(asset_ids).req())
REC_CLIENT_PAYLOAD(SetVoiceConfig, F(node_id).opt_or_none(), F(config).req(), F(api_key).opt_or_none().secret())
REC_CLIENT_PAYLOAD(VoiceListen, F(request_id).req(), F(node_id).opt_or_none(), F(listen_id).req(),
                   F(model_id).opt_or_none(), F(language).opt_or_none(), F(vad).req(), F(min_silence_ms).def(),
                   F(min_phrase_ms).def(), F(pcm).req(), F(end).req())
REC_CLIENT_PAYLOAD(VoiceSpeak, F(request_id).req(), F(node_id).opt_or_none(), F(voice_id).opt_or_none(),
                   F(language).opt_or_none(), F(text).req(), F(speed).req())
// Back-ups and knowledge snapshots
REC_CLIENT_PAYLOAD(SaveBackupSettings, F(settings).req())
REC_CLIENT_PAYLOAD(RestoreKnowledgeSnapshot, F(snapshot).req())
REC_CLIENT_PAYLOAD(RestoreBackupVersion, F(id).req())
// Agent users and pruning
REC_CLIENT_PAYLOAD(SaveAgentVars, F(vars).req())
REC_CLIENT_PAYLOAD(ListAgentUsers, F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(PruneAgentFiles, F(scope).req(), F(node_id).opt_or_none(), F(user).opt_or_none().omit_absent(),
                   F(apply).def())

}  // namespace wendro::client_message
