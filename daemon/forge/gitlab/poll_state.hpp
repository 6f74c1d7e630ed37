#pragma once
// What one GitLab account carries from poll to poll: its snapshot, its API client and the
// token and base address the client was built for, the project and pipeline caches, and the
// back-off while GitLab refuses the token. Also the rules that keep the client in line with
// the stored token: a token is only ever sent to the base address it was set for.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/forge/core/endpoints.hpp"
#include "daemon/forge/gitlab/client.hpp"
#include "protocol/gitlab/gitlab_snapshot.hpp"
#include "util/clock.hpp"

namespace wendro::forge {

using GitlabClock = std::chrono::steady_clock;

inline constexpr std::string_view kGitlabBaseUrlChanged = "base URL changed, set the token again";

// Where the account's projects come from: a group, a user's namespace, or the token user's
// memberships. The path is the account's `group` as configured.
struct GitlabProjectScope {
  enum class Kind { group, user, membership } kind = Kind::membership;
  std::string path;
  bool operator==(const GitlabProjectScope&) const = default;
};

struct GitlabPipelineCacheEntry {
  GitlabClock::time_point first_checked;
  GitlabPipelineStatus status = GitlabPipelineStatus::None;
};

struct GitlabAccountPollState {
  explicit GitlabAccountPollState(const Uuid& id);
  // Out of line, so that the files that make an account's host do not each compile the
  // destruction of the snapshot, client and caches.
  ~GitlabAccountPollState();

  GitlabSnapshot snapshot;
  std::optional<GitlabClient> client;
  std::optional<std::string> client_token;  // the token text the client was built with
  std::string client_base_url;              // the account's base address as configured then
  std::optional<std::string> token_problem;
  std::optional<GitlabProjectScope> project_scope;
  std::vector<GitlabProjectEntry> project_cache;
  std::optional<std::string> project_cache_group;
  std::optional<GitlabClock::time_point> project_cache_at;
  std::map<std::string, GitlabPipelineCacheEntry> pipeline_cache;  // by "{project}#{sha}"
  GitlabClock::time_point next_poll_at = wendro::Clock::real().now_steady();
  std::uint32_t rejections = 0;
  std::optional<GitlabClock::time_point> last_broadcast_at;
};

// Trimmed, trailing "/" removed, ASCII letters lower-cased: the form a token records.
std::string trim_trailing_slashes(std::string_view base_url);
// The stored token when it was set for the account's base address; "base URL changed, set the
// token again" when it was set for another (or for none).
Result<std::optional<GitlabToken>> keep_gitlab_token(std::optional<GitlabToken> token, const GitlabAccountConfig& account);
GitlabAuth gitlab_auth_of(const std::optional<GitlabToken>& token);
// Clears what earlier polls cached (projects, pipelines, the snapshot's lists).
void reset_gitlab_poll_results(GitlabAccountPollState& state);
// Keeps the state's client in line with the stored token (`stored`: the configuration's entry,
// none when absent or cleared) and the account's base address. A changed token or address
// drops the client and every cached result and makes the account due at once. Whether the
// state holds a client now; fails only when a client cannot be built.
Result<bool> ensure_gitlab_client(const ForgeEndpoints& endpoints, const GitlabAccountConfig& account,
                                  const std::optional<GitlabToken>& stored, GitlabAccountPollState& state);

}  // namespace wendro::forge
