#include "protocol/server_message/agents/knowledge.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// The optional keys here are always written, as null when absent.
REC_SERVER_PAYLOAD(KnowledgeEntries, F(entries).req(), F(kind).opt_or_none())
REC_SERVER_PAYLOAD(KnowledgeSaved, F(entry).req())
REC_SERVER_PAYLOAD(KnowledgeError, F(message).req())
REC_SERVER_PAYLOAD(AiSetup, F(status).req())
REC_SERVER_PAYLOAD(VoiceStatus, F(status).req())
REC_SERVER_PAYLOAD(VoiceHeard, F(request_id).req(), F(listen_id).req(), F(heard).req(), F(error).opt_or_none())
REC_SERVER_PAYLOAD(VoiceSpoken, F(request_id).req(), F(sample_rate).req(), F(pcm).req(), F(error).opt_or_none())
REC_SERVER_PAYLOAD(KnowledgeSnapshotData, F(snapshot).req())
REC_SERVER_PAYLOAD(KnowledgeRestored, F(records).req(), F(notes).req())
REC_SERVER_PAYLOAD(BackupVersions, F(versions).req())

}  // namespace wendro::server_message
