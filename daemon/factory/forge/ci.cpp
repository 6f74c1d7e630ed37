/*
 * Serves four CI requests on whichever forge the account uses: the state of a pull request's
 * checks, the logs of its failed jobs, the same logs for a branch, and a re-run of what failed.
 * The entry points at the end go through by_forge, which picks the GitHub functions here or the
 * neutral forge calls on a copied account handle and turns either answer into a plain Result. On
 * GitHub the logs and the re-run both start from failed_runs, so one rule decides which workflow
 * runs failed.
 */
#include "daemon/factory/forge/ci.hpp"

#include <fmt/format.h>

#include "daemon/factory/forge/forge_handle.hpp"
#include "daemon/factory/forge/github_change_requests.hpp"
#include "daemon/factory/forge/run_forge.hpp"
#include "daemon/forge/core/log_text.hpp"
#include "daemon/forge/factory/pull_requests.hpp"
#include "daemon/forge/github/api/checks.hpp"
#include "daemon/forge/github/api/job_log.hpp"
#include "daemon/forge/github/api/readers.hpp"
#include "util/text/percent.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using forge::ForgeResult;
using forge::forge_fail;

// Null stands for every unexpected shape alike: not an object, no such key, or not an array.
// Callers then go on as if the list were empty instead of failing. The pointer leads into `v` and
// is valid only as long as `v` is.
const json::Array* array_member(const json::Value& v, std::string_view key) {
  const json::Value* f = v.is_object() ? v.find(key) : nullptr;
  return f && f->is_array() ? &f->as_array() : nullptr;
}

// A JSON null, which GitHub sends as the conclusion of an unfinished run, counts as absent like
// any other value that is not a string.
std::optional<std::string> text_member(const json::Value& v, std::string_view key) {
  const json::Value* f = v.is_object() ? v.find(key) : nullptr;
  if (!f || !f->is_string()) return std::nullopt;
  return f->as_string();
}

// A negative, fractional or text id gives nothing, and the callers then skip that entry.
std::optional<std::uint64_t> id_member(const json::Value& v) {
  const json::Value* f = v.is_object() ? v.find("id") : nullptr;
  if (!f || !f->is_unsigned()) return std::nullopt;
  return f->as_unsigned();
}

// Only the exact conclusion "failure" counts. An unfinished run has no conclusion, and "cancelled"
// or "timed_out" do not match, so such runs are neither reported nor started again.
bool failed(const json::Value& v) { return text_member(v, "conclusion") == std::optional<std::string>("failure"); }

ForgeResult<json::Value> get(forge::GithubClient& client, const std::string& path) {
  return forge::github_send(client, "GET", path, std::nullopt, false);
}

// The failed workflow runs of a commit, in reply order: id and workflow name.
ForgeResult<std::vector<std::pair<std::uint64_t, std::string>>> failed_runs(forge::GithubClient& client, std::string_view repo,
                                                                             std::string_view commit) {
  // Asks for one page of at most 30 runs and follows no further pages.
  auto runs = get(client, fmt::format("/repos/{}/actions/runs?head_sha={}&per_page=30", repo, text::percent_encode(commit)));
  if (!runs) return forge_fail(std::move(runs.error()));
  std::vector<std::pair<std::uint64_t, std::string>> out;
  if (const json::Array* list = array_member(*runs, "workflow_runs"))
    for (const json::Value& run : *list) {
      if (!failed(run)) continue;
      auto id = id_member(run);
      // Without an id no later request can name the run, so it is left out.
      if (!id) continue;
      out.emplace_back(*id, text_member(run, "name").value_or("workflow"));
    }
  return out;
}

}  // namespace

// The slug is checked before the repository's name goes into any request, as in the other GitHub
// functions below that take one from their caller.
ForgeResult<CiState> github_ci_state(forge::GithubClient& client, std::string_view repo, std::string_view commit) {
  if (auto ok = check_repo_slug(repo); !ok) return forge_fail(std::move(ok.error()));
  auto checks = forge::read_commit_checks(client, repo, commit);
  if (!checks) return forge_fail(std::move(checks.error()));
  switch (forge::summarize_checks(*checks)) {
    case GithubChecks::None: return CiState::None;
    case GithubChecks::Pending: return CiState::Pending;
    case GithubChecks::Success: return CiState::Passing;
    case GithubChecks::Failure: return CiState::Failing;
  }
  // Reached only by a value outside the four cases above, which then reads as no checks.
  return CiState::None;
}

// One section per failed job, in reply order. A commit without failed runs gives an empty report,
// which is a success; a failed request for a run's jobs fails the whole report, even if sections
// were already gathered.
ForgeResult<std::string> github_failed_run_logs(forge::GithubClient& client, std::string_view repo, std::string_view commit) {
  if (auto ok = check_repo_slug(repo); !ok) return forge_fail(std::move(ok.error()));
  auto runs = failed_runs(client, repo, commit);
  if (!runs) return forge_fail(std::move(runs.error()));
  std::vector<std::string> sections;
  for (const auto& [run_id, workflow] : *runs) {
    // Once the report is full, the jobs of the remaining runs are not even requested.
    if (sections.size() >= kCiReportSections) break;
    auto jobs = get(client, fmt::format("/repos/{}/actions/runs/{}/jobs?filter=latest&per_page=50", repo, run_id));
    if (!jobs) return forge_fail(std::move(jobs.error()));
    const json::Array* list = array_member(*jobs, "jobs");
    if (!list) continue;
    for (const json::Value& job : *list) {
      if (!failed(job)) continue;
      auto job_id = id_member(job);
      if (!job_id) continue;
      // Tested again before each download, since one run can have many failed jobs. With a limit
      // of 3 and a first run of 5 failed jobs, three logs would be fetched, and the outer test
      // would then end the loop.
      if (sections.size() >= kCiReportSections) break;
      // A log that cannot be fetched does not fail the report: its section stays with the reason
      // as its text, so the reader still learns which job failed.
      std::string log;
      auto tail = forge::fetch_job_log_tail(client, repo, *job_id, kCiLogTailBytes);
      // A tail cut at a byte count can begin in the middle of a UTF-8 character, so the bytes are
      // decoded leniently before the text is worked on.
      if (tail)
        log = forge::strip_log_timestamps(text::lossy_utf8(tail->bytes));
      else
        log = fmt::format("(log unavailable: {})", tail.error().to_string());
      // A failed job "linux" of the workflow "build" gives the heading "## build / linux" with its
      // log below.
      sections.push_back(fmt::format("## {} / {}\n{}", workflow, text_member(job, "name").value_or("job"), log));
    }
  }
  std::string report;
  for (const std::string& s : sections) {
    if (!report.empty()) report += "\n\n";
    report += s;
  }
  return report;
}

// Workflow runs are looked up by commit, so the branch is first resolved to the sha of its newest
// commit. A push between the two steps does not mix commits: the report stays with the sha read
// here.
ForgeResult<std::string> github_branch_ci_failures(forge::GithubClient& client, std::string_view repo, std::string_view branch) {
  if (auto ok = check_repo_slug(repo); !ok) return forge_fail(std::move(ok.error()));
  auto commit = get(client, fmt::format("/repos/{}/commits/{}", repo, text::percent_encode(branch)));
  if (!commit) return forge_fail(std::move(commit.error()));
  auto sha = text_member(*commit, "sha");
  if (!sha) return forge_fail(Error("commit without a sha"));
  return github_failed_run_logs(client, repo, *sha);
}

ForgeResult<std::size_t> github_rerun_failed_jobs(forge::GithubClient& client, std::string_view repo, std::string_view commit) {
  if (auto ok = check_repo_slug(repo); !ok) return forge_fail(std::move(ok.error()));
  auto runs = failed_runs(client, repo, commit);
  if (!runs) return forge_fail(std::move(runs.error()));
  // Stops at the first refused request. Runs handled before it have already been started again, so
  // an error does not mean that nothing happened.
  for (const auto& run : *runs) {
    auto sent = forge::github_send(client, "POST", fmt::format("/repos/{}/actions/runs/{}/rerun-failed-jobs", repo, run.first),
                                   std::nullopt, false);
    if (!sent) return forge_fail(std::move(sent.error()).context(fmt::format("could not re-run the failed jobs of run {}", run.first)));
  }
  // Counts workflow runs, not jobs; 0 means that no failed run was found and nothing was sent.
  return runs->size();
}

namespace {

CiState neutral_state(forge::ForgeCiState state) {
  switch (state) {
    case forge::ForgeCiState::none: return CiState::None;
    case forge::ForgeCiState::pending: return CiState::Pending;
    case forge::ForgeCiState::passing: return CiState::Passing;
    case forge::ForgeCiState::failing: return CiState::Failing;
  }
  return CiState::None;
}

// A copy of the account's handle: the client's counters and caches are not shared between calls.
Result<forge::FactoryForge> handle_of(const FactoryForgeCredential& credential) {
  // Any forge but GitLab is taken for Azure DevOps here. That holds because by_forge has dealt
  // with GitHub before it calls this.
  const bool gitlab = credential.forge == FactoryForgeCredential::Forge::Gitlab;
  const std::string_view name = gitlab ? "GitLab" : "Azure DevOps";
  if (!credential.handle) return fail(fmt::format("the {} account was read without its client", name));
  // The handle's variant must hold the client of the forge the credential names; a mismatch gives
  // the same error as a missing handle.
  const bool fits = gitlab ? std::holds_alternative<forge::FactoryGitlab>(credential.handle->forge)
                           : std::holds_alternative<forge::FactoryAzureDevops>(credential.handle->forge);
  if (!fits) return fail(fmt::format("the {} account was read without its client", name));
  return credential.handle->forge;
}

// Reduces a forge error to the plain Error inside it, so callers of the entry points see one error
// type for every forge.
template <class T>
Result<T> answered(ForgeResult<T> answer) {
  if (!answer) return std::unexpected(answer.error().error());
  return std::move(*answer);
}

// The call of the credential's forge: GitHub's on a client of its token, GitLab's and Azure
// DevOps' on a copy of the account's handle.
template <class T, class G, class H>
Result<T> by_forge(const FactoryForgeCredential& credential, const forge::ForgeEndpoints& endpoints, G on_github, H on_handle) {
  // The client, like the handle below, lives only for this call and is lent to the callback by
  // reference, so an answer must not refer back to it.
  if (credential.forge == FactoryForgeCredential::Forge::Github) {
    auto client = github_client_for(credential, endpoints);
    if (!client) return std::unexpected(std::move(client.error()));
    return answered<T>(on_github(*client));
  }
  auto handle = handle_of(credential);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return answered<T>(on_handle(*handle));
}

}  // namespace

// GitHub looks checks up by the commit `head` alone; `number` matters only to the other forges,
// whose call takes both.
Result<CiState> pull_request_ci_state(const FactoryForgeCredential& credential, const forge::ForgeEndpoints& endpoints,
                                      std::string_view repo, std::uint64_t number, std::string_view head) {
  return by_forge<CiState>(
      credential, endpoints, [&](forge::GithubClient& c) { return github_ci_state(c, repo, head); },
      [&](forge::FactoryForge& f) -> ForgeResult<CiState> {
        auto state = forge::forge_pull_ci_state(f, repo, number, head);
        if (!state) return forge_fail(std::move(state.error()));
        return neutral_state(*state);
      });
}

// As with the state, the GitHub side reads by commit and leaves `number` unused.
Result<std::string> pull_request_ci_failures(const FactoryForgeCredential& credential, const forge::ForgeEndpoints& endpoints,
                                             std::string_view repo, std::uint64_t number, std::string_view head) {
  return by_forge<std::string>(
      credential, endpoints, [&](forge::GithubClient& c) { return github_failed_run_logs(c, repo, head); },
      [&](forge::FactoryForge& f) { return forge::forge_pull_ci_failures(f, repo, number, head); });
}

Result<std::string> branch_ci_failures(const FactoryForgeCredential& credential, const forge::ForgeEndpoints& endpoints,
                                       std::string_view repo, std::string_view branch) {
  return by_forge<std::string>(
      credential, endpoints, [&](forge::GithubClient& c) { return github_branch_ci_failures(c, repo, branch); },
      [&](forge::FactoryForge& f) { return forge::forge_branch_ci_failures(f, repo, branch); });
}

Result<std::size_t> pull_request_rerun_failed(const FactoryForgeCredential& credential, const forge::ForgeEndpoints& endpoints,
                                              std::string_view repo, std::uint64_t number, std::string_view head) {
  return by_forge<std::size_t>(
      credential, endpoints, [&](forge::GithubClient& c) { return github_rerun_failed_jobs(c, repo, head); },
      [&](forge::FactoryForge& f) -> ForgeResult<std::size_t> {
        // Takes `head` before `number`, the other way round from the pull request calls above.
        auto started = forge::forge_rerun_failed_ci(f, repo, head, number);
        if (!started) return forge_fail(std::move(started.error()));
        // The cast gives both forge paths the one result type that by_forge needs.
        return static_cast<std::size_t>(*started);
      });
}

}  // namespace wendro::factory
