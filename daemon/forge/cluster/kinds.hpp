#pragma once
// What tells the three forge kinds apart where the cluster carries their account lists and
// credentials: the configuration section and its credential map, the records, the peer
// message of the list, the kind's number on a credential update and its name in texts. The
// generic list and credential operations (daemon/forge/cluster/credential_sync.hpp) take one of these.

#include <functional>
#include <string_view>

#include "daemon/config/daemon_config.hpp"
#include "protocol/forge/forge_kind.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "util/error.hpp"

namespace wendro::forge {

// Saves the configuration (called with the configuration's writer lock held).
using SaveConfig = std::function<Result<void>(const config::DaemonConfig&)>;

struct GithubForge {
  using Section = config::GithubSection;
  using Account = GithubAccountConfig;
  using Credential = GithubToken;
  using Shared = SharedGithubConfig;
  using ListMessage = peer_message::SyncGithubConfig;
  static constexpr ForgeKind kind = ForgeKind::Github;
  static constexpr int number = 0;
  static constexpr std::string_view name = "GitHub";
  static constexpr auto section = &config::DaemonConfig::github;
  static constexpr auto credentials = &config::GithubSection::tokens;
  static bool bound_to_node(const Credential&) { return false; }
};

struct AzureDevopsForge {
  using Section = config::AzureDevopsSection;
  using Account = AzureDevopsAccountConfig;
  using Credential = AzureDevopsCredential;
  using Shared = SharedAzureDevopsConfig;
  using ListMessage = peer_message::SyncAzureDevopsConfig;
  static constexpr ForgeKind kind = ForgeKind::AzureDevops;
  static constexpr int number = 1;
  static constexpr std::string_view name = "Azure DevOps";
  static constexpr auto section = &config::DaemonConfig::azure_devops;
  static constexpr auto credentials = &config::AzureDevopsSection::credentials;
  // An az sign-in is this node's own: another node cannot use it, so it never travels.
  static bool bound_to_node(const Credential& c) { return c.source == AzureDevopsAuthSource::AzCli; }
};

struct GitlabForge {
  using Section = config::GitlabSection;
  using Account = GitlabAccountConfig;
  using Credential = GitlabToken;
  using Shared = SharedGitlabConfig;
  using ListMessage = peer_message::SyncGitlabConfig;
  static constexpr ForgeKind kind = ForgeKind::Gitlab;
  static constexpr int number = 2;
  static constexpr std::string_view name = "GitLab";
  static constexpr auto section = &config::DaemonConfig::gitlab;
  static constexpr auto credentials = &config::GitlabSection::tokens;
  static bool bound_to_node(const Credential&) { return false; }
};

}  // namespace wendro::forge
