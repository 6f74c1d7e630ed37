#pragma once
// Requests on SSH connections and credentials, the agents' shared documents, assets and
// variables, knowledge and lessons, a node's AI set-up, voice, knowledge back-ups and snapshots,
// and the agent users of a node.
//
// Secrets travel as fields of their own beside the record they belong to (a connection's
// password, passphrase and key, a credential's secret, a speech endpoint's key) and are printed
// redacted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/agent_config/agent_docs.hpp"
#include "protocol/agent_config/agent_vars.hpp"
#include "protocol/knowledge/ai_setup.hpp"
#include "protocol/knowledge/knowledge_entry.hpp"
#include "protocol/knowledge/knowledge_snapshot.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "protocol/ssh/ssh_connection.hpp"
#include "protocol/ssh/ssh_credential.hpp"
#include "protocol/voice/voice_records.hpp"
#include "util/uuid.hpp"

namespace wendro::client_message {

// SSH connections and credentials

struct ListSshConnections {
  std::optional<Uuid> node_id;
};
REC_DECLARE(ListSshConnections)

struct SaveSshConnection {
  SshConnection connection;
  std::optional<std::string> password;
  std::optional<std::string> passphrase;
  std::optional<std::string> private_key;
  std::optional<Uuid> node_id;
};
REC_DECLARE(SaveSshConnection)

struct DeleteSshConnection {
  Uuid id;
  std::optional<Uuid> node_id;
};
REC_DECLARE(DeleteSshConnection)

struct ConnectSsh {
  Uuid id;
  std::optional<Uuid> node_id;
  std::optional<ClientIdentity> owner;  // recorded as the new session's owner
};
REC_DECLARE(ConnectSsh)

struct InstallSshKey {
  Uuid id;
  std::string password;  // for the one login that installs the key
  std::optional<Uuid> node_id;
};
REC_DECLARE(InstallSshKey)

struct ListSshCredentials {
  std::optional<Uuid> node_id;
};
REC_DECLARE(ListSshCredentials)

struct SaveSshCredential {
  SshCredential credential;
  std::optional<std::string> secret;  // private key text or password
  std::optional<std::string> passphrase;
  std::optional<Uuid> node_id;
};
REC_DECLARE(SaveSshCredential)

struct DeleteSshCredential {
  Uuid id;
  std::optional<Uuid> node_id;
};
REC_DECLARE(DeleteSshCredential)

struct MoveSshSecretToVault {
  Uuid id;
  std::string name;  // name of the new vault credential
  std::optional<Uuid> node_id;
};
REC_DECLARE(MoveSshSecretToVault)

// Agent documents, assets and variables

struct SaveAgentDoc {
  AgentDocRecord doc;
};
REC_DECLARE(SaveAgentDoc)

struct DeleteAgentDoc {
  Uuid id;
};
REC_DECLARE(DeleteAgentDoc)

struct DiscoverAgentDocs {
  AgentDocScope scope;
  std::optional<Uuid> node_id;
  std::optional<std::string> user;
};
REC_DECLARE(DiscoverAgentDocs)

struct GetAgentDocStatus {
  Uuid doc_id;
  std::optional<Uuid> node_id;
  std::optional<std::string> user;
};
REC_DECLARE(GetAgentDocStatus)

struct PreviewAgentDoc {
  AgentDocRecord doc;
  std::optional<Uuid> node_id;
  std::optional<std::string> user;
};
REC_DECLARE(PreviewAgentDoc)

struct ApplyAgentDoc {
  Uuid doc_id;
  std::optional<std::vector<std::string>> targets;  // none: every enabled target
  std::optional<Uuid> node_id;
  std::optional<std::string> user;
  bool overwrite = false;
  bool bulk = false;
};
REC_DECLARE(ApplyAgentDoc)

struct SaveAgentAsset {
  AgentAssetRecord asset;
};
REC_DECLARE(SaveAgentAsset)

struct DeleteAgentAsset {
  Uuid id;
};
REC_DECLARE(DeleteAgentAsset)

struct DiscoverAgentAssets {
  AgentDocScope scope;
  std::optional<Uuid> node_id;
  std::optional<std::string> user;
};
REC_DECLARE(DiscoverAgentAssets)

struct GetAgentAssetStatus {
  AgentDocScope scope;
  std::optional<Uuid> node_id;
  std::optional<std::string> user;
};
REC_DECLARE(GetAgentAssetStatus)

struct PreviewAgentAsset {
  AgentAssetRecord asset;
  std::optional<Uuid> node_id;
  std::optional<std::string> user;
};
REC_DECLARE(PreviewAgentAsset)

struct ApplyAgentAssets {
  std::vector<Uuid> ids;
  std::optional<Uuid> node_id;
  std::optional<std::string> user;
  bool overwrite = false;
  bool bulk = false;
};
REC_DECLARE(ApplyAgentAssets)

// Knowledge, lessons and the AI set-up

struct ListKnowledge {
  std::optional<KnowledgeKind> kind;  // none: every kind
};
REC_DECLARE(ListKnowledge)

struct SaveKnowledge {
  KnowledgeEntry entry;
};
REC_DECLARE(SaveKnowledge)

struct ProposeLesson {
  std::string title;
  std::string body;
  std::optional<std::string> repo_path;  // none: a lesson for everywhere
  std::optional<std::string> source;
};
REC_DECLARE(ProposeLesson)

struct GetLessons {
  std::optional<std::string> repo_path;
};
REC_DECLARE(GetLessons)

struct GetAiSetup {
  std::optional<Uuid> node_id;
};
REC_DECLARE(GetAiSetup)

struct FixAiSetup {
  std::optional<bool> enabled;  // none leaves a setting unchanged
  std::optional<AgentSyncMode> agent_sync;
  std::optional<bool> cli_auto_update;
  std::optional<Uuid> node_id;
};
REC_DECLARE(FixAiSetup)

// Voice

struct GetVoiceStatus {
  std::optional<Uuid> node_id;
};
REC_DECLARE(GetVoiceStatus)

struct InstallVoiceAssets {
  std::optional<Uuid> node_id;
  std::vector<std::string> asset_ids;
};
REC_DECLARE(InstallVoiceAssets)

struct RemoveVoiceAssets {
  std::optional<Uuid> node_id;
  std::vector<std::string> asset_ids;
};
REC_DECLARE(RemoveVoiceAssets)

struct SetVoiceConfig {
  std::optional<Uuid> node_id;
  VoiceNodeConfig config;
  std::optional<std::string> api_key;  // none leaves the stored key, blank text removes it
};
REC_DECLARE(SetVoiceConfig)

struct VoiceListen {
  std::string request_id;
  std::optional<Uuid> node_id;
  Uuid listen_id;  // one stream, the same in all its chunks
  std::optional<std::string> model_id;
  std::optional<std::string> language;
  bool vad = false;
  std::uint32_t min_silence_ms = 0;
  std::uint32_t min_phrase_ms = 0;
  rec::Base64Bytes pcm;  // mono 16 kHz signed 16-bit little-endian
  bool end = false;
};
REC_DECLARE(VoiceListen)

struct VoiceSpeak {
  std::string request_id;
  std::optional<Uuid> node_id;
  std::optional<std::string> voice_id;
  std::optional<std::string> language;
  std::string text;
  float speed = 1.0f;
};
REC_DECLARE(VoiceSpeak)

// Back-ups and knowledge snapshots

struct SaveBackupSettings {
  BackupSettings settings;
};
REC_DECLARE(SaveBackupSettings)

struct RestoreKnowledgeSnapshot {
  KnowledgeSnapshot snapshot;
};
REC_DECLARE(RestoreKnowledgeSnapshot)

struct RestoreBackupVersion {
  std::string id;  // as the version list names it
};
REC_DECLARE(RestoreBackupVersion)

// Agent users and pruning

struct SaveAgentVars {
  AgentVarsRecord vars;
};
REC_DECLARE(SaveAgentVars)

struct ListAgentUsers {
  std::optional<Uuid> node_id;
};
REC_DECLARE(ListAgentUsers)

struct PruneAgentFiles {
  AgentDocScope scope;
  std::optional<Uuid> node_id;
  std::optional<std::string> user;
  bool apply = false;  // false lists what would go
};
REC_DECLARE(PruneAgentFiles)

}  // namespace wendro::client_message
