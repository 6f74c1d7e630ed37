#include "daemon/forge/gitlab/poll.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "daemon/forge/github/poll/poll.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

const log::Log& service_log() {
  static const log::Log l("wendro_daemon::gitlab::service");
  return l;
}

bool in_list_ignoring_case(const std::vector<std::string>& list, std::string_view text) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return text::iequals_ascii(e, text); });
}

GitlabMergeRequest snapshot_record(const GitlabMergeRequestSummary& s, std::string project) {
  GitlabMergeRequest mr;
  mr.project = std::move(project);
  mr.iid = s.iid;
  mr.title = s.title;
  mr.author = s.author;
  mr.source_branch = s.source_branch;
  mr.target_branch = s.target_branch;
  mr.draft = s.draft;
  mr.sha = s.sha;
  mr.web_url = s.web_url;
  mr.created_at = s.created_at;
  mr.updated_at = s.updated_at;
  return mr;
}

ForgeResult<std::vector<GitlabMergeRequestSummary>> merge_request_list(GitlabClient& client, const std::string& path) {
  auto list = gitlab_get_paged(client, path, kGitlabListPages);
  if (!list) return std::unexpected(std::move(list.error()));
  return lift(read_gitlab_merge_request_summaries(*list));
}

constexpr std::string_view kOpenMergeRequests = "merge_requests?state=opened&order_by=updated_at&sort=desc";

bool pipeline_read_wanted(const GitlabPipelineCacheEntry* old, GitlabClock::time_point now) {
  if (!old) return true;
  using S = GitlabPipelineStatus;
  if (old->status == S::Pending || old->status == S::Running) return true;
  return old->status == S::None && now - old->first_checked <= kGitlabNoPipelineReread;
}

}  // namespace

std::optional<std::string> summarize_errors(const std::vector<std::string>& errors) {
  if (errors.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < errors.size() && i < 5; ++i) out += (i ? "; " : "") + errors[i];
  if (errors.size() > 5) out += fmt::format("; and {} more", errors.size() - 5);
  return out;
}

bool snapshot_content_differs(const GitlabSnapshot& a, const GitlabSnapshot& b) {
  auto project_eq = [](const GitlabProject& x, const GitlabProject& y) {
    return x.path_with_namespace == y.path_with_namespace && x.default_branch == y.default_branch &&
           x.web_url == y.web_url && x.archived == y.archived;
  };
  auto mr_eq = [](const GitlabMergeRequest& x, const GitlabMergeRequest& y) {
    return x.project == y.project && x.iid == y.iid && x.title == y.title && x.author == y.author &&
           x.source_branch == y.source_branch && x.target_branch == y.target_branch && x.draft == y.draft &&
           x.sha == y.sha && x.web_url == y.web_url && x.pipeline_status == y.pipeline_status &&
           x.created_at == y.created_at && x.updated_at == y.updated_at;
  };
  return !std::equal(a.projects.begin(), a.projects.end(), b.projects.begin(), b.projects.end(), project_eq) ||
         !std::equal(a.open_merge_requests.begin(), a.open_merge_requests.end(), b.open_merge_requests.begin(),
                     b.open_merge_requests.end(), mr_eq) ||
         a.auth.token_set != b.auth.token_set || a.auth.username != b.auth.username || a.last_error != b.last_error;
}

std::vector<GitlabProjectEntry> pinned_projects_first(const std::vector<GitlabProjectEntry>& projects,
                                                      const GitlabAccountConfig& account) {
  auto out = projects;
  std::stable_partition(out.begin(), out.end(),
                        [&](const GitlabProjectEntry& p) { return in_list_ignoring_case(account.pinned, p.path_with_namespace); });
  return out;
}

std::optional<std::string> merge_request_project_path(const GitlabMergeRequestSummary& summary) {
  if (!summary.project_reference) return std::nullopt;
  const auto bang = summary.project_reference->find('!');
  if (bang == std::string::npos || bang == 0) return std::nullopt;
  return summary.project_reference->substr(0, bang);
}

bool is_gitlab_unauthorized(const ForgeError& error) {
  const auto* e = error.as<GitlabError>();
  return e && e->status == 401;
}

bool stops_gitlab_poll(const ForgeError& error) { return is_gitlab_unauthorized(error) || error.as<GitlabThrottled>(); }

ForgeResult<std::pair<GitlabProjectScope, std::vector<GitlabProjectEntry>>> list_gitlab_projects(
    GitlabClient& client, const GitlabAccountConfig& account) {
  using Out = std::pair<GitlabProjectScope, std::vector<GitlabProjectEntry>>;
  auto read = [&](const std::string& path) -> ForgeResult<std::vector<GitlabProjectEntry>> {
    auto list = gitlab_get_paged(client, path, kGitlabListPages);
    if (!list) return std::unexpected(std::move(list.error()));
    return lift(read_gitlab_project_list(*list));
  };
  if (!account.group) {
    auto list = read("/projects?membership=true&order_by=last_activity_at&sort=desc");
    if (!list) return std::unexpected(std::move(list.error()));
    return Out{GitlabProjectScope{GitlabProjectScope::Kind::membership, {}}, std::move(*list)};
  }
  const std::string& group = *account.group;
  auto kind = [&]() -> ForgeResult<GitlabNamespaceKind> {
    auto encoded = gitlab_group_path_encoded(group);
    if (!encoded) return forge_fail(encoded.error());
    auto answer = gitlab_get(client, "/namespaces/" + *encoded);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return lift(gitlab_namespace_kind(*answer));
  }();
  if (!kind) return std::unexpected(std::move(kind.error()).context(fmt::format("could not read the GitLab group '{}'", group)));
  const std::string encoded = percent_encode_into(group);
  if (*kind == GitlabNamespaceKind::user) {
    auto list = read("/users/" + encoded + "/projects?order_by=last_activity_at&sort=desc");
    if (!list) return std::unexpected(std::move(list.error()));
    return Out{GitlabProjectScope{GitlabProjectScope::Kind::user, group}, std::move(*list)};
  }
  auto list = read("/groups/" + encoded + "/projects?include_subgroups=true&order_by=last_activity_at&sort=desc");
  if (!list) return std::unexpected(std::move(list.error()));
  return Out{GitlabProjectScope{GitlabProjectScope::Kind::group, group}, std::move(*list)};
}

ForgeResult<std::vector<std::string>> build_gitlab_snapshot(GitlabClient& client, const GitlabAccountConfig& account,
                                                            GitlabAccountPollState& state) {
  std::vector<std::string> errors;
  // 1. The project list, reused while younger than 600 s and read for the same group.
  const bool cached = state.project_scope && state.project_cache_group == account.group && state.project_cache_at &&
                      wendro::Clock::real().now_steady() - *state.project_cache_at < kGitlabProjectCacheAge;
  if (!cached) {
    auto listed = list_gitlab_projects(client, account);
    if (!listed) return std::unexpected(std::move(listed.error()));
    state.project_scope = std::move(listed->first);
    state.project_cache = std::move(listed->second);
    state.project_cache_group = account.group;
    state.project_cache_at = wendro::Clock::real().now_steady();
  }
  const auto projects = pinned_projects_first(state.project_cache, account);

  // 3. The open merge requests of the scope.
  std::vector<GitlabMergeRequest> requests;
  if (state.project_scope->kind == GitlabProjectScope::Kind::group) {
    std::map<std::uint64_t, std::string> paths;
    for (const auto& p : state.project_cache) paths[p.id] = p.path_with_namespace;
    auto encoded = gitlab_group_path_encoded(state.project_scope->path);
    if (!encoded) return forge_fail(encoded.error());
    auto list = merge_request_list(client, "/groups/" + *encoded + "/" + std::string(kOpenMergeRequests));
    if (!list) return std::unexpected(std::move(list.error()));
    for (const auto& s : *list) {
      std::optional<std::string> project;
      if (auto it = paths.find(s.project_id); it != paths.end())
        project = it->second;
      else
        project = merge_request_project_path(s);
      if (project && !project->empty()) requests.push_back(snapshot_record(s, std::move(*project)));
    }
  } else {
    std::size_t asked = 0;
    for (const auto& p : projects) {
      if (p.archived) continue;
      if (asked++ == kGitlabProjectsAsked) break;
      auto list = [&]() -> ForgeResult<std::vector<GitlabMergeRequestSummary>> {
        auto encoded = gitlab_project_path_encoded(p.path_with_namespace);
        if (!encoded) return forge_fail(encoded.error());
        return merge_request_list(client, "/projects/" + *encoded + "/" + std::string(kOpenMergeRequests));
      }();
      if (!list) {
        if (stops_gitlab_poll(list.error())) return std::unexpected(std::move(list.error()));
        errors.push_back(p.path_with_namespace + ": " + list.error().to_string());
        continue;
      }
      for (const auto& s : *list) requests.push_back(snapshot_record(s, p.path_with_namespace));
    }
  }
  // 4, 5. Hidden projects' requests are left out; newest update first.
  std::erase_if(requests, [&](const GitlabMergeRequest& mr) { return in_list_ignoring_case(account.hidden, mr.project); });
  std::stable_sort(requests.begin(), requests.end(),
                   [](const GitlabMergeRequest& a, const GitlabMergeRequest& b) { return a.updated_at > b.updated_at; });

  // 6. Pipelines: at most 40 reads, final statuses never read again.
  const auto now = wendro::Clock::real().now_steady();
  std::size_t reads = 0;
  std::map<std::string, GitlabPipelineCacheEntry> cache;
  for (const auto& mr : requests) {
    if (!mr.sha) continue;
    const std::string key = mr.project + "#" + *mr.sha;
    const auto old_it = state.pipeline_cache.find(key);
    const GitlabPipelineCacheEntry* old = old_it == state.pipeline_cache.end() ? nullptr : &old_it->second;
    const GitlabPipelineCacheEntry kept = old ? *old : GitlabPipelineCacheEntry{now, GitlabPipelineStatus::None};
    if (!pipeline_read_wanted(old, now) || reads >= kGitlabPipelineReads) {
      cache[key] = kept;
      continue;
    }
    ++reads;
    auto status = commit_pipeline_status(client, mr.project, *mr.sha);
    if (!status) {
      if (stops_gitlab_poll(status.error())) return std::unexpected(std::move(status.error()));
      errors.push_back(fmt::format("{}!{}: {}", mr.project, mr.iid, status.error().to_string()));
      cache[key] = kept;
      continue;
    }
    cache[key] = GitlabPipelineCacheEntry{old ? old->first_checked : now, status->value_or(GitlabPipelineStatus::None)};
  }

  // 7. Results.
  state.snapshot.projects.clear();
  for (const auto& p : projects)
    state.snapshot.projects.push_back(GitlabProject{p.path_with_namespace, p.default_branch, p.web_url, p.archived});
  for (auto& mr : requests)
    if (mr.sha) mr.pipeline_status = cache[mr.project + "#" + *mr.sha].status;
  state.snapshot.open_merge_requests = std::move(requests);
  state.pipeline_cache = std::move(cache);
  return errors;
}

void poll_gitlab_account(const GitlabPollContext& context, const GitlabAccountConfig& account,
                         GitlabAccountPollState& state) {
  const GitlabSnapshot before = state.snapshot;
  const std::string account_id = account.id.to_string();
  auto publish = [&](bool force) {
    if (context.publish) context.publish(state, force || snapshot_content_differs(before, state.snapshot));
  };
  auto ensured = ensure_gitlab_client(context.endpoints, account, context.stored_token ? context.stored_token() : std::nullopt, state);
  if (!ensured) {
    state.snapshot.last_error = ensured.error().to_string();
    state.next_poll_at = wendro::Clock::real().now_steady() + kGitlabNoClientRetry;
    if (context.publish) context.publish(state, true);
    return;
  }
  if (!*ensured) {
    state.snapshot.last_error = state.token_problem;
    state.next_poll_at = wendro::Clock::real().now_steady() + kGitlabNoClientRetry;
    publish(false);
    return;
  }
  // The client leaves the state for the build and comes back whatever its outcome.
  GitlabClient client = std::move(*state.client);
  state.client.reset();
  auto built = build_gitlab_snapshot(client, account, state);
  state.client = std::move(client);

  const auto interval = std::chrono::seconds(account.poll_interval_secs);
  if (built) {
    if (state.rejections != 0) {
      service_log().info("GitLab accepts the token again; polling resumed", {log::kv("account_id", account_id)});
      state.rejections = 0;
    }
    state.snapshot.last_error = summarize_errors(*built);
    state.snapshot.fetched_at = Timestamp::now();
    state.next_poll_at = wendro::Clock::real().now_steady() + interval;
  } else if (is_gitlab_unauthorized(built.error())) {
    if (state.rejections < std::numeric_limits<std::uint32_t>::max()) ++state.rejections;
    const auto delay = poll_backoff_secs(state.rejections);
    const std::string text = built.error().to_string();
    if (state.rejections == 1)
      service_log().warn("GitLab rejected the token; polling backs off until it is updated",
                         {log::kv("account_id", account_id), log::kv("error", text), log::kv("retry_secs", delay.count())});
    else
      service_log().debug("GitLab still rejects the token", {log::kv("account_id", account_id),
                                                             log::kv("failures", state.rejections),
                                                             log::kv("retry_secs", delay.count())});
    state.snapshot.last_error = text;
    state.next_poll_at = wendro::Clock::real().now_steady() + delay;
  } else {
    auto delay = std::chrono::duration_cast<GitlabClock::duration>(interval);
    if (const auto* throttled = built.error().as<GitlabThrottled>())
      delay = std::max(delay, std::chrono::duration_cast<GitlabClock::duration>(std::chrono::seconds(throttled->retry_after_secs)));
    const std::string text = built.error().to_string();
    service_log().warn("GitLab poll failed", {log::kv("account_id", account_id), log::kv("error", text)});
    state.snapshot.last_error = text;
    state.next_poll_at = wendro::Clock::real().now_steady() + delay;
  }
  publish(false);
}

}  // namespace wendro::forge
