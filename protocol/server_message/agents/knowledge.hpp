#pragma once
// Payloads of the knowledge replies (entries, snapshots, restores and back-up versions), of the
// AI set-up status and of a voice node's status, recognition and speech.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/knowledge/ai_setup.hpp"
#include "protocol/knowledge/knowledge_entry.hpp"
#include "protocol/knowledge/knowledge_snapshot.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "protocol/voice/voice_records.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct KnowledgeEntries {
  std::vector<KnowledgeEntry> entries;
  std::optional<KnowledgeKind> kind;  // the filter the entries were chosen by, if any
};
REC_DECLARE(KnowledgeEntries)

struct KnowledgeSaved {
  KnowledgeEntry entry;
};
REC_DECLARE(KnowledgeSaved)

struct KnowledgeError {
  std::string message;
};
REC_DECLARE(KnowledgeError)

struct AiSetup {
  AiSetupStatus status;
};
REC_DECLARE(AiSetup)

struct VoiceStatus {
  VoiceNodeStatus status;
};
REC_DECLARE(VoiceStatus)

// What recognition made of one listening stream so far. `request_id` is the request's own
// text, echoed unchanged.
struct VoiceHeard {
  std::string request_id;
  Uuid listen_id;
  wendro::VoiceHeard heard;
  std::optional<std::string> error;
};
REC_DECLARE(VoiceHeard)

// Speech as 16-bit signed little-endian samples, one channel; empty with a rate of 0 on failure.
struct VoiceSpoken {
  std::string request_id;
  std::uint32_t sample_rate = 0;
  rec::Base64Bytes pcm;
  std::optional<std::string> error;
};
REC_DECLARE(VoiceSpoken)

struct KnowledgeSnapshotData {
  KnowledgeSnapshot snapshot;
};
REC_DECLARE(KnowledgeSnapshotData)

struct KnowledgeRestored {
  rec::Usize records;  // agent documents, assets, variables and knowledge entries
  rec::Usize notes;
};
REC_DECLARE(KnowledgeRestored)

struct BackupVersions {
  std::vector<BackupVersion> versions;
};
REC_DECLARE(BackupVersions)

}  // namespace wendro::server_message
