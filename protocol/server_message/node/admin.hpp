#pragma once
// Payloads of the node administration replies and events: daemon update, restart, TLS and
// tunnel acknowledgements, node claims, update settings and releases, shared preferences and
// feature flags, the members policy, client builds on offer and their download, and the
// terminals and node commands a client opens on a node.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/cluster/membership.hpp"
#include "protocol/cluster/shared_settings.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "protocol/session/info.hpp"
#include "protocol/update/client_artifact.hpp"
#include "protocol/update/feature_flags.hpp"
#include "protocol/update/remote_update_settings.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

// Sent to every connected client once the node has finished; the request only starts the work.
struct DaemonUpdateAck {
  std::optional<std::string> node_id;  // the node aimed at, as text
  bool ok = false;
  std::string message;
};
REC_DECLARE(DaemonUpdateAck)

struct DaemonRestartAck {
  std::optional<std::string> node_id;
  bool ok = false;
  std::string message;
};
REC_DECLARE(DaemonRestartAck)

struct TlsSetupAck {
  std::optional<std::string> node_id;
  bool ok = false;
  std::string message;
};
REC_DECLARE(TlsSetupAck)

// Turning a node's tunnel on or off; it names no node.
struct TunnelSetupAck {
  bool ok = false;
  std::string message;
};
REC_DECLARE(TunnelSetupAck)

// The node's signed statement, for a relay service, that it belongs to an account.
struct NodeClaim {
  std::optional<Uuid> node_id;
  std::string node_name;
  std::string endpoint_id;  // the tunnel endpoint, 64 hex characters
  std::string account;      // "*" stands for any account
  std::int64_t issued_at = 0;  // seconds since the Unix epoch
  std::string signature;       // by the node's identity key, standard base64
};
REC_DECLARE(NodeClaim)

struct RemoteUpdateSettings {
  wendro::RemoteUpdateSettings settings;
};
REC_DECLARE(RemoteUpdateSettings)

struct ClusterPreferences {
  wendro::ClusterPreferences preferences;
};
REC_DECLARE(ClusterPreferences)

struct FeatureFlags {
  std::vector<ResolvedFeature> flags;
  ClusterFeatureConfig cluster;  // the settings that took part in resolving the flags
};
REC_DECLARE(FeatureFlags)

// The members policy after a member was saved or removed.
struct Members {
  ClusterMembersConfig config;
};
REC_DECLARE(Members)

// The node's update check found a release newer than the running daemon.
struct RemoteUpdateAvailable {
  std::string manifest_url;
  std::string manifest_version;
  std::string manifest_build_date;  // empty when the manifest gives none
  std::string daemon_version;
};
REC_DECLARE(RemoteUpdateAvailable)

struct ClientArtifactList {
  std::vector<ClientArtifactInfo> entries;
};
REC_DECLARE(ClientArtifactList)

// One piece of a client build being downloaded; every piece repeats the build's description.
struct ClientArtifactChunk {
  ClientArtifactKind kind{};
  std::string platform;
  std::string version;
  std::string sha256;  // of the whole file, hex; not checked on reading
  std::string filename;
  std::uint64_t total_size = 0;
  std::uint64_t offset = 0;
  rec::Base64Bytes data;
  bool last = false;  // this piece's end reaches total_size
};
REC_DECLARE(ClientArtifactChunk)

struct ClientArtifactError {
  ClientArtifactKind kind{};
  std::string platform;
  std::string message;
};
REC_DECLARE(ClientArtifactError)

struct TerminalOpened {
  SessionInfo session;
};
REC_DECLARE(TerminalOpened)

struct NodeCommandStarted {
  std::string node_id;  // as the request named it
  std::string command_name;
  SessionInfo session;  // the session the command runs in
};
REC_DECLARE(NodeCommandStarted)

struct NodeCommandError {
  std::string node_id;
  std::string command_name;
  std::string message;
};
REC_DECLARE(NodeCommandError)

}  // namespace wendro::server_message
