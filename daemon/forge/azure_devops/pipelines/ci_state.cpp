/*
 * Judges the builds of a pull request's head commit and collects log text for failed ones.
 * ado_pull_ci_state fetches the builds list and passes it to ado_builds_ci_state, which works on
 * the JSON alone and needs no client. The failed build ids it gathers have the form
 * ado_failed_build_logs takes. Both fetching functions first turn the repository spec into a
 * project path and refuse a malformed one before any request.
 */
#include "daemon/forge/azure_devops/pipelines/ci_state.hpp"

#include <fmt/format.h>

#include "daemon/forge/azure_devops/pipelines/builds.hpp"
#include "daemon/forge/azure_devops/api/item_readers.hpp"
#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {
namespace {

// Accepts a null pointer, so lookups can be nested and a missing outer object simply gives null.
const json::Value* member(const json::Value* v, std::string_view key) {
  return v && v->is_object() ? v->find(key) : nullptr;
}

// The view points into the JSON value and is valid only while the reply lives.
std::optional<std::string_view> text_of(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->as_string());
}

// The project prefix "/{org}/{project}" of a repository spec, both parts encoded.
Result<std::string> spec_prefix(std::string_view repo_spec) {
  auto key = parse_repo_key(repo_spec);
  if (!key) return failf("'{}' is not an organization/project/repository name", repo_spec);
  return project_api_prefix(key->organization, key->project);
}

}  // namespace

PullCi ado_builds_ci_state(const json::Value& builds_reply, std::string_view head_sha) {
  PullCi out;
  const json::Value* builds = member(&builds_reply, "value");
  if (!builds || !builds->is_array()) return out;
  bool matched = false, pending = false;
  for (const json::Value& build : builds->as_array()) {
    // "pr.sourceSha" is one key with a dot in it, not a path. Builds without this text are
    // skipped, as they cannot be tied to the head commit.
    const auto source = text_of(member(member(&build, "triggerInfo"), "pr.sourceSha"));
    if (!source || !text::iequals_ascii(*source, head_sha)) continue;
    matched = true;
    // An absent status compares unequal too, so such a build counts as still running.
    if (text_of(member(&build, "status")) != std::optional<std::string_view>("completed")) {
      pending = true;
      continue;
    }
    // Anything but "succeeded" goes on to have its id collected, including a cancelled build or
    // one with no result.
    if (text_of(member(&build, "result")) == std::optional<std::string_view>("succeeded")) continue;
    if (const json::Value* id = member(&build, "id"); id && id->is_unsigned()) out.failed_build_ids.push_back(id->as_unsigned());
  }
  if (!matched) return out;
  // Pending is tested first. Example: build 7 failed while another still runs gives pending with 7
  // already in the list; once the other succeeds, the state is failed.
  out.state = pending ? PullCiState::pending : out.failed_build_ids.empty() ? PullCiState::passed : PullCiState::failed;
  return out;
}

ForgeResult<PullCi> ado_pull_ci_state(AzureDevopsClient& client, std::string_view repo_spec, std::uint64_t pull_number,
                                      std::string_view head_sha) {
  auto prefix = spec_prefix(repo_spec);
  if (!prefix) return forge_fail(prefix.error());
  const std::string branch = percent_encode_into(fmt::format("refs/pull/{}/merge", pull_number));
  // Newest first with a cap, so a head commit whose builds are all older than the listed ones
  // comes out as none.
  const std::string path =
      fmt::format("{}/_apis/build/builds?branchName={}&queryOrder=queueTimeDescending&$top={}", *prefix, branch, kCiBuildsListed);
  auto reply = azure_devops_get(client, path);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return ado_builds_ci_state(*reply, head_sha);
}

ForgeResult<std::string> ado_failed_build_logs(AzureDevopsClient& client, std::string_view repo_spec,
                                               const std::vector<std::uint64_t>& build_ids) {
  auto prefix = spec_prefix(repo_spec);
  if (!prefix) return forge_fail(prefix.error());
  std::vector<std::string> sections;
  for (const std::uint64_t build_id : build_ids) {
    const std::string build = fmt::format("{}/_apis/build/builds/{}", *prefix, build_id);
    auto timeline = azure_devops_get(client, build + "/timeline");
    if (!timeline) return std::unexpected(std::move(timeline.error()));
    // The remaining timelines are still read once the sections are full: a failed read of any
    // of them fails the whole text, as for the first ones.
    for (const auto& [task, log_id] : read_failed_timeline_tasks(ado_array_member(*timeline, "records"))) {
      // The cap counts sections over all builds, and the break leaves only the inner loop. Two
      // builds with three failed tasks each give three sections from the first and one from the
      // second.
      if (sections.size() >= kCiLogSections) break;
      std::string log;
      if (auto tail = azure_devops_get_text_tail(client, fmt::format("{}/logs/{}", build, log_id), kCiLogTailBytes))
        log = text::lossy_utf8(tail->bytes);
      else
        log = fmt::format("(log unavailable: {})", tail.error().to_string());
      sections.push_back(fmt::format("## build {} / {}\n{}", build_id, task, log));
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i) joined += "\n\n";
    joined += sections[i];
  }
  return joined;
}

}  // namespace wendro::forge
