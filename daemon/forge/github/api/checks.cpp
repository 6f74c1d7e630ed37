#include "daemon/forge/github/api/checks.hpp"

#include <fmt/format.h>

#include "daemon/forge/github/poll/poll.hpp"
#include "daemon/forge/github/api/readers.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/log/log.hpp"

namespace wendro::forge {
namespace {

const log::Log& service_log() {
  static const log::Log log("wendro_daemon::github::service");
  return log;
}

}  // namespace

bool is_hex40(std::string_view ref) {
  if (ref.size() != 40) return false;
  for (char c : ref)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

ForgeResult<json::Value> read_commit_checks(GithubClient& client, std::string_view repo, std::string_view ref) {
  const std::string enc = percent_encode_into(ref);
  auto got = github_get_json(client, fmt::format("/repos/{}/commits/{}/check-runs?per_page=100", repo, enc));
  if (got) return std::move(got->value);
  if (github_error_status(got.error()) != std::optional<std::uint16_t>(403)) return forge_fail(std::move(got.error()));
  service_log().debug("check runs unreadable, reading Actions jobs",
                      {log::kv("repo", std::string(repo)), log::kv("error", error_text(got.error()))});
  std::string sha(ref);
  if (!is_hex40(ref)) {
    auto commit = github_get_json(client, fmt::format("/repos/{}/commits/{}", repo, enc));
    if (!commit) return forge_fail(std::move(commit.error()));
    const json::Value* s = commit->value.is_object() ? commit->value.find("sha") : nullptr;
    if (!s || !s->is_string()) return forge_fail(ForgeError(Error("GitHub returned a commit without a sha")));
    sha = s->as_string();
  }
  auto runs_page = github_get_json(client, fmt::format("/repos/{}/actions/runs?head_sha={}&per_page=100", repo, sha));
  if (!runs_page) return forge_fail(std::move(runs_page.error()));
  std::vector<json::Value> pages;
  for (const auto& run : read_github_workflow_runs(runs_page->value, repo)) {
    auto jobs = github_get_json(client, fmt::format("/repos/{}/actions/runs/{}/jobs?per_page=100", repo, run.id));
    if (!jobs) return forge_fail(std::move(jobs.error()));
    pages.push_back(std::move(jobs->value));
  }
  return jobs_as_check_runs(pages);
}

ForgeResult<std::optional<json::Value>> read_optional_list(GithubClient& client, std::string_view path) {
  auto got = github_get_json(client, path);
  if (got) return std::optional<json::Value>(std::move(got->value));
  auto status = github_error_status(got.error());
  if (!status || *status == 401 || is_github_rate_limited(got.error())) return forge_fail(std::move(got.error()));
  service_log().debug("optional GitHub list unreadable",
                      {log::kv("path", std::string(path)), log::kv("error", error_text(got.error()))});
  return std::optional<json::Value>();
}

}  // namespace wendro::forge
