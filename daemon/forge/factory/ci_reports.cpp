/*
 * Turns CI results on GitLab and Azure DevOps into a state or a text report that factory delivery
 * can use. The three `forge_` functions at the end take the account variant, refuse GitHub, and
 * pass the request to the GitLab or Azure DevOps code above them. A branch request is first
 * resolved to the branch's head commit, so that the report speaks of that commit. GitLab traces
 * pass through the cleaning functions before they become sections. Errors of the list and state
 * requests are returned to the caller, and nothing is kept between calls.
 */
#include "daemon/forge/factory/ci_reports.hpp"

#include <fmt/format.h>

#include "daemon/forge/azure_devops/pipelines/ci_state.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "daemon/forge/factory/pull_requests.hpp"
#include "daemon/forge/gitlab/records.hpp"
#include "util/text/ascii.hpp"
#include "util/text/strip_ansi.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {
namespace {

// A line break at index 511 or lower ends a partial line that is dropped; from index 512 on, the
// text is kept whole.
constexpr std::size_t kPartialLineWindow = 512;

// Looks at the start of one carriage-return segment, since GitLab writes a marker and the
// section's visible title into the same line.
bool is_section_marker(std::string_view segment) {
  return segment.starts_with("section_start:") || segment.starts_with("section_end:");
}

// Null for a value that is not an object, so an answer of an unexpected shape reads as a missing
// key. The pointer borrows from `v`, which must outlive it.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// A missing key and a value that is not text give the same nullopt; callers cannot tell them
// apart.
std::optional<std::string> text_member(const json::Value& v, std::string_view key) {
  const json::Value* f = member(v, key);
  if (!f || !f->is_string()) return std::nullopt;
  return f->as_string();
}

ForgeError no_branch(std::string_view branch, std::string_view repository) {
  return ForgeError(Error(fmt::format("no branch {} in {}", branch, repository)));
}

// The separator depends on `out` already holding text, which works because the sections built here
// start with "## " and so are not empty.
std::string joined(const std::vector<std::string>& sections) {
  std::string out;
  for (const std::string& s : sections) {
    if (!out.empty()) out += "\n\n";
    out += s;
  }
  return out;
}

}  // namespace

// Strips escape sequences first, then keeps the last non-empty segment of a line that is not a
// marker, as a terminal would end up showing it. "10%\r50%\r100%\n" becomes "100%\n", and
// "section_start:1:build\rBuilding\n" becomes "Building\n".
std::string clean_trace_lines(std::string_view raw) {
  const std::string text = text::strip_ansi(raw);
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    // Remembered so that a last line without a line break does not gain one in the output.
    const bool had_lf = lf != std::string_view::npos;
    std::string_view line = had_lf ? rest.substr(0, lf) : rest;
    rest = had_lf ? rest.substr(lf + 1) : std::string_view();
    if (line.ends_with('\r')) line.remove_suffix(1);
    bool marker = false;
    // A view into `text`, unset until a segment with visible content turns up. An empty segment
    // does not replace an earlier one, so "50%\r\r" still yields "50%".
    std::optional<std::string_view> kept;
    std::size_t pos = 0;
    while (true) {
      const std::size_t cr = line.find('\r', pos);
      // `pos` may equal the line's length after a final carriage return; `substr` then gives an
      // empty segment, which is skipped.
      const std::string_view segment = line.substr(pos, cr == std::string_view::npos ? std::string_view::npos : cr - pos);
      if (is_section_marker(segment))
        marker = true;
      else if (!segment.empty())
        kept = segment;
      if (cr == std::string_view::npos) break;
      pos = cr + 1;
    }
    // A line holding nothing but markers disappears with its line break, while a line that was
    // blank to begin with stays as a blank line.
    if (marker && !kept) continue;
    if (kept) out += *kept;
    if (had_lf) out += '\n';
  }
  return out;
}

// Bytes are made valid UTF-8 before the cut is handled, so the 512-byte window is measured on the
// converted text. With `cut` set, "ror: x\nnext" becomes "next". A longer first line stays,
// because dropping it could cost much of a short tail.
std::string clean_job_trace(std::string_view bytes, bool cut) {
  std::string text = text::lossy_utf8(bytes);
  std::string_view kept = text;
  if (cut) {
    const std::size_t lf = kept.find('\n');
    if (lf != std::string_view::npos && lf < kPartialLineWindow) kept.remove_prefix(lf + 1);
  }
  return clean_trace_lines(kept);
}

// A pipeline or job list that cannot be read fails the whole report, but an unreadable trace does
// not: its section carries the error text instead and still counts towards the limit.
ForgeResult<std::string> gitlab_failing_ci_logs(GitlabClient& client, std::string_view project, std::string_view sha) {
  auto pipelines = commit_pipelines(client, project, sha);
  if (!pipelines) return std::unexpected(std::move(pipelines.error()));
  std::vector<std::string> sections;
  for (const GitlabPipeline& pipeline : *pipelines) {
    if (pipeline.status != GitlabPipelineStatus::Failed) continue;
    // Still read when the sections are full: a list that cannot be read fails the report.
    auto jobs = failed_pipeline_jobs(client, project, pipeline.id);
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    for (const GitlabFailedJob& job : *jobs) {
      // The limit spans all pipelines: with three failed jobs in the first and three in the
      // second, the report holds three and one. The break leaves the inner loop only.
      if (sections.size() >= kGitlabCiSections) break;
      std::string log;
      if (auto tail = job_trace_tail(client, project, job.id, kGitlabTraceTailBytes))
        log = clean_job_trace(tail->bytes, tail->cut);
      else
        log = fmt::format("(log unavailable: {})", tail.error().to_string());
      sections.push_back(fmt::format("## {} / {}\n{}", job.stage, job.name, log));
    }
  }
  return joined(sections);
}

ForgeResult<std::string> gitlab_branch_head(GitlabClient& client, std::string_view project, std::string_view branch) {
  // The project must pass as a path before it is put into the request address.
  if (!is_valid_gitlab_project_path(project))
    return forge_fail(ForgeError(Error(fmt::format("not a GitLab project path: {}", project))));
  auto encoded = gitlab_project_path_encoded(project);
  if (!encoded) return forge_fail(ForgeError(std::move(encoded.error())));
  // The branch is percent-encoded because its name may hold characters, such as "/", that have a
  // meaning in a path.
  auto got = gitlab_request(client, "GET", fmt::format("/projects/{}/repository/branches/{}", *encoded, percent_encode_into(branch)),
                            std::nullopt);
  if (!got) return std::unexpected(std::move(got.error()));
  // Points into `*got`, so the answer has to stay alive until the id has been copied out.
  const json::Value* commit = member(*got, "commit");
  auto id = commit ? text_member(*commit, "id") : std::nullopt;
  if (!id) return forge_fail(no_branch(branch, project));
  return *id;
}

ForgeResult<std::string> azure_devops_branch_head(AzureDevopsClient& client, std::string_view repository, std::string_view branch) {
  auto key = split_azure_devops_repository(repository);
  if (!key) return forge_fail(ForgeError(std::move(key.error())));
  // The filter leaves out "refs/", while the names in the answer carry it.
  const std::string filter = percent_encode_into(fmt::format("heads/{}", branch));
  auto refs = azure_devops_send(client, "GET", fmt::format("{}/refs?filter={}", azure_devops_repository_path(*key), filter), std::nullopt);
  if (!refs) return std::unexpected(std::move(refs.error()));
  // The filter matches by prefix, so asking for "main" can also bring "main-old"; comparing the
  // full ref name picks the right one.
  const std::string wanted = fmt::format("refs/heads/{}", branch);
  if (const json::Value* list = member(*refs, "value"); list && list->is_array())
    for (const json::Value& ref : list->as_array())
      if (text_member(ref, "name") == std::optional<std::string>(wanted))
        if (auto id = text_member(ref, "objectId")) return *id;
  return forge_fail(no_branch(branch, repository));
}

ForgeResult<std::string> azure_devops_branch_ci_failures(AzureDevopsClient& client, std::string_view repository,
                                                         std::string_view branch) {
  // The head is read before the builds, since the builds below are chosen by comparing their
  // commit with it.
  auto head = azure_devops_branch_head(client, repository, branch);
  if (!head) return std::unexpected(std::move(head.error()));
  auto key = split_azure_devops_repository(repository);
  if (!key) return forge_fail(ForgeError(std::move(key.error())));
  auto builds = azure_devops_send(client, "GET",
                                  fmt::format("/{}/{}/_apis/build/builds?branchName={}&queryOrder=queueTimeDescending&$top={}",
                                              percent_encode_into(key->organization), percent_encode_into(key->project),
                                              percent_encode_into(fmt::format("refs/heads/{}", branch)), kCiBuildsListed),
                                  std::nullopt);
  if (!builds) return std::unexpected(std::move(builds.error()));
  // The branch head's own builds: an older commit's failure says nothing about the branch now.
  std::vector<std::uint64_t> failed;
  if (const json::Value* list = member(*builds, "value"); list && list->is_array())
    for (const json::Value& build : list->as_array()) {
      auto version = text_member(build, "sourceVersion");
      // Commit ids are hex text, so a difference in letter case must not hide a match.
      if (!version || !text::iequals_ascii(*version, *head)) continue;
      // A build that is still queued or running has no outcome to report yet.
      if (text_member(build, "status") != std::optional<std::string>("completed")) continue;
      // Any other result of a completed build counts as failed, a missing one included.
      if (text_member(build, "result") == std::optional<std::string>("succeeded")) continue;
      const json::Value* id = member(build, "id");
      if (id && id->is_unsigned()) failed.push_back(id->as_unsigned());
    }
  return ado_failed_build_logs(client, repository, failed);
}

namespace {

ForgeError github_refused() { return ForgeError(Error("GitHub CI is read through the factory's GitHub client")); }

// An absent status reads as no CI. There is no default case, so a compiler can warn when an
// enumerator is added.
ForgeCiState gitlab_state(std::optional<GitlabPipelineStatus> status) {
  if (!status) return ForgeCiState::none;
  switch (*status) {
    case GitlabPipelineStatus::Pending:
    case GitlabPipelineStatus::Running: return ForgeCiState::pending;
    case GitlabPipelineStatus::Success: return ForgeCiState::passing;
    // A cancelled pipeline blocks like a failed one, yet `gitlab_failing_ci_logs` reads failed
    // pipelines only, so a failing state can come with an empty report.
    case GitlabPipelineStatus::Failed:
    case GitlabPipelineStatus::Canceled: return ForgeCiState::failing;
    case GitlabPipelineStatus::None:
    case GitlabPipelineStatus::Skipped: return ForgeCiState::none;
  }
  return ForgeCiState::none;
}

ForgeCiState azure_devops_state(PullCiState state) {
  switch (state) {
    case PullCiState::none: return ForgeCiState::none;
    case PullCiState::pending: return ForgeCiState::pending;
    case PullCiState::passed: return ForgeCiState::passing;
    case PullCiState::failed: return ForgeCiState::failing;
  }
  return ForgeCiState::none;
}

}  // namespace

// GitLab is asked by `head_sha` alone; `number` matters for Azure DevOps.
ForgeResult<ForgeCiState> forge_pull_ci_state(FactoryForge& forge, std::string_view repository, std::uint64_t number,
                                              std::string_view head_sha) {
  if (std::holds_alternative<FactoryGithub>(forge)) return forge_fail(github_refused());
  if (auto* l = std::get_if<FactoryGitlab>(&forge)) {
    auto status = commit_pipeline_status(l->client, repository, head_sha);
    if (!status) return std::unexpected(std::move(status.error()));
    return gitlab_state(*status);
  }
  // GitHub and GitLab have returned by now, so `std::get` cannot throw here.
  auto ci = ado_pull_ci_state(std::get<FactoryAzureDevops>(forge).client, repository, number, head_sha);
  if (!ci) return std::unexpected(std::move(ci.error()));
  return azure_devops_state(ci->state);
}

ForgeResult<std::string> forge_pull_ci_failures(FactoryForge& forge, std::string_view repository, std::uint64_t number,
                                                std::string_view head_sha) {
  if (std::holds_alternative<FactoryGithub>(forge)) return forge_fail(github_refused());
  if (auto* l = std::get_if<FactoryGitlab>(&forge)) return gitlab_failing_ci_logs(l->client, repository, head_sha);
  auto& client = std::get<FactoryAzureDevops>(forge).client;
  // The state is read again for its failed build ids, so this may reflect newer builds than an
  // earlier `forge_pull_ci_state` call.
  auto ci = ado_pull_ci_state(client, repository, number, head_sha);
  if (!ci) return std::unexpected(std::move(ci.error()));
  return ado_failed_build_logs(client, repository, ci->failed_build_ids);
}

ForgeResult<std::string> forge_branch_ci_failures(FactoryForge& forge, std::string_view repository, std::string_view branch) {
  if (std::holds_alternative<FactoryGithub>(forge)) return forge_fail(github_refused());
  if (auto* l = std::get_if<FactoryGitlab>(&forge)) {
    // GitLab's report needs a commit, so the branch name is resolved first; Azure DevOps does this
    // inside its own function.
    auto head = gitlab_branch_head(l->client, repository, branch);
    if (!head) return std::unexpected(std::move(head.error()));
    return gitlab_failing_ci_logs(l->client, repository, *head);
  }
  return azure_devops_branch_ci_failures(std::get<FactoryAzureDevops>(forge).client, repository, branch);
}

}  // namespace wendro::forge
