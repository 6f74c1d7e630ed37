#pragma once
// Payloads of the agent configuration replies: agent documents and their discovery, status and
// application, the template variables, the accounts and providers that agent files are written
// for, the pruning of files nothing renders any more, and agent assets.

#include <string>
#include <vector>

#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/agent_config/agent_docs.hpp"
#include "protocol/agent_config/agent_vars.hpp"
#include "protocol/agent_config/rendering.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct AgentDocs {
  std::vector<AgentDocRecord> docs;
};
REC_DECLARE(AgentDocs)

struct AgentDocSaved {
  AgentDocRecord doc;
};
REC_DECLARE(AgentDocSaved)

struct AgentDocDeleted {
  Uuid id;
};
REC_DECLARE(AgentDocDeleted)

// The agent files a node found for one account and scope. `node_id` and `user` are plain
// text here and in the kinds below: no UUID check is made.
struct AgentDocDiscovered {
  std::string node_id;
  std::string user;
  AgentDocScope scope;
  AgentRenderContext context;
  std::vector<DiscoveredAgentFile> files;
};
REC_DECLARE(AgentDocDiscovered)

struct AgentDocStatus {
  std::string node_id;
  std::string user;
  Uuid doc_id;
  bool preview = false;  // of an unsaved draft rather than the saved document
  AgentRenderContext context;
  std::vector<AgentDocTargetStatus> targets;
};
REC_DECLARE(AgentDocStatus)

struct AgentDocApplied {
  std::string node_id;
  std::string user;
  Uuid doc_id;
  std::vector<AgentApplyResult> results;
};
REC_DECLARE(AgentDocApplied)

struct AgentDocError {
  std::string message;
};
REC_DECLARE(AgentDocError)

struct AgentVars {
  AgentVarsRecord vars;
};
REC_DECLARE(AgentVars)

struct AgentUsers {
  std::string node_id;
  std::vector<AgentTargetUser> users;
};
REC_DECLARE(AgentUsers)

struct AgentProviders {
  std::vector<AgentProviderInfo> providers;
};
REC_DECLARE(AgentProviders)

// Files written earlier that nothing renders any more: deleted, or only listed.
struct AgentPruned {
  std::string node_id;
  std::string user;
  AgentDocScope scope;
  bool applied = false;  // deleted rather than listed
  std::vector<std::string> files;
};
REC_DECLARE(AgentPruned)

struct AgentAssets {
  std::vector<AgentAssetRecord> assets;
};
REC_DECLARE(AgentAssets)

struct AgentAssetSaved {
  AgentAssetRecord asset;
};
REC_DECLARE(AgentAssetSaved)

struct AgentAssetDeleted {
  Uuid id;
};
REC_DECLARE(AgentAssetDeleted)

struct AgentAssetsDiscovered {
  std::string node_id;
  std::string user;
  AgentDocScope scope;
  std::vector<DiscoveredAgentAsset> assets;
};
REC_DECLARE(AgentAssetsDiscovered)

struct AgentAssetStatus {
  std::string node_id;
  std::string user;
  AgentDocScope scope;
  bool preview = false;  // of the one asset a preview request carried
  AgentRenderContext context;
  std::vector<AgentAssetStatusItem> items;
};
REC_DECLARE(AgentAssetStatus)

struct AgentAssetsApplied {
  std::string node_id;
  std::string user;
  std::vector<AgentApplyResult> results;
};
REC_DECLARE(AgentAssetsApplied)

struct AgentAssetError {
  std::string message;
};
REC_DECLARE(AgentAssetError)

}  // namespace wendro::server_message
