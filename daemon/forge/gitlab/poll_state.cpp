/*
 * Decides whether an account's API client may stay in use. The stored token is checked against the
 * account's base address, the outcome is compared with the token and address the state remembers,
 * and a difference replaces the client and empties the lists read through the old one. The auth
 * summary and token problem are rewritten even when the client stays.
 */
#include "daemon/forge/gitlab/poll_state.hpp"

#include "util/clock.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {

// Out of line: the state's members are built and cleaned up here only, not in every includer.
GitlabAccountPollState::GitlabAccountPollState(const Uuid& id) { snapshot.account_id = id; }
GitlabAccountPollState::~GitlabAccountPollState() = default;

std::string trim_trailing_slashes(std::string_view base_url) {
  // Spaces go first, since a trailing one would hide the slashes: " Host/Api// " becomes
  // "host/api".
  std::string_view t = text::trim_space(base_url);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return text::ascii_lower(t);
}

Result<std::optional<GitlabToken>> keep_gitlab_token(std::optional<GitlabToken> token, const GitlabAccountConfig& account) {
  if (!token) return std::optional<GitlabToken>();
  // The recorded address is compared as it stands, so it must already be in the trimmed,
  // lower-case form.
  if (!token->base_url || *token->base_url != trim_trailing_slashes(account.base_url))
    return fail(std::string(kGitlabBaseUrlChanged));
  return token;
}

GitlabAuth gitlab_auth_of(const std::optional<GitlabToken>& token) {
  GitlabAuth auth;
  if (!token) return auth;
  auth.token_set = true;
  auth.username = token->username;
  return auth;
}

void reset_gitlab_poll_results(GitlabAccountPollState& state) {
  state.project_scope.reset();
  state.project_cache_group.reset();
  state.project_cache_at.reset();
  state.project_cache.clear();
  state.pipeline_cache.clear();
  state.snapshot.projects.clear();
  state.snapshot.open_merge_requests.clear();
}

Result<bool> ensure_gitlab_client(const ForgeEndpoints& endpoints, const GitlabAccountConfig& account,
                                  const std::optional<GitlabToken>& stored, GitlabAccountPollState& state) {
  std::optional<GitlabToken> usable = stored;
  if (usable && text::trim_space(usable->token).empty()) usable.reset();  // a cleared token
  auto kept = keep_gitlab_token(std::move(usable), account);
  std::optional<std::string> problem;
  std::optional<GitlabToken> token;
  if (kept)
    token = std::move(*kept);
  else
    problem = kept.error().message();

  // Compares the address as configured, so an added trailing "/" rebuilds the client although the
  // token still passes.
  const bool current = token ? state.client_token == token->token && state.client_base_url == account.base_url
                             : !state.client_token && state.client_base_url == account.base_url;
  if (!current) {
    state.client.reset();
    if (token) {
      auto built = gitlab_http_client(endpoints, account.base_url, token->token);
      if (!built) return std::unexpected(std::move(built.error()));
      state.client = std::move(*built);
      state.client_token = token->token;
    } else {
      state.client_token.reset();
    }
    state.client_base_url = account.base_url;
    reset_gitlab_poll_results(state);
    // The back-off belonged to the previous token or address; left in place, it would delay the
    // first poll with the new one.
    state.rejections = 0;
    state.next_poll_at = wendro::Clock::real().now_steady();
  }
  // A token refused for its address counts as no token in the auth summary; this text tells the
  // two cases apart.
  state.token_problem = std::move(problem);
  state.snapshot.auth = gitlab_auth_of(token);
  return state.client.has_value();
}

}  // namespace wendro::forge
