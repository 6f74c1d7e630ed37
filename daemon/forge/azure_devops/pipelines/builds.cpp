/*
 * Reads one build with its timeline and logs over the builds REST paths, and sends the retry,
 * re-run and cancel actions to the same paths. The reads split the project key as it comes, while
 * the action checks it before sending anything. An error from the client ends the call and is
 * handed to the caller as it is. The audit name and the phrase of an action come from tables
 * indexed by the same variant that selects its request.
 */
#include "daemon/forge/azure_devops/pipelines/builds.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "daemon/forge/azure_devops/api/item_readers.hpp"
#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/azure_devops/api/readers.hpp"
#include "daemon/forge/core/log_text.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {
namespace {

// A JSON null counts as absent and a non-object as having no members, so callers need just one
// null test.
const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const json::Value* m = v.find(key);
  return m && !m->is_null() ? m : nullptr;
}

// Splits at the first slash without checking the key, so the caller must pass one of the form
// "org/project". Example: "abc/def" with build 7 gives "/abc/def/_apis/build/builds/7".
std::string build_path(std::string_view key, std::uint64_t build_id) {
  auto slash = key.find('/');
  return project_api_prefix(key.substr(0, slash), key.substr(slash + 1)) + fmt::format("/_apis/build/builds/{}", build_id);
}

// Both tables are indexed by the variant index of AzureDevopsBuildAction, so their order must
// follow its alternatives: retry, re-run, cancel. Reordering the alternatives without the tables
// would record the wrong action in the audit.
constexpr std::array<std::string_view, 3> kAuditNames{"build_retry_failed", "build_rerun", "build_cancel"};
constexpr std::array<std::string_view, 3> kPhrases{"retry the failed jobs", "re-run the build", "cancel the build"};

}  // namespace

// The validity check comes first because the split relies on a slash being there. The parts are
// returned as owned strings, so they outlive the view passed in.
Result<std::pair<std::string, std::string>> parse_project_key(std::string_view key) {
  if (!is_valid_org_project_path(key)) return failf("'{}' is not an org/project project", key);
  auto slash = key.find('/');
  return std::pair{std::string(key.substr(0, slash)), std::string(key.substr(slash + 1))};
}

// The names are encoded one by one and the slashes added afterwards, so the separators stay
// literal.
std::string project_api_prefix(std::string_view org, std::string_view project) {
  return "/" + percent_encode_into(org) + "/" + percent_encode_into(project);
}

std::vector<AzureDevopsTimelineRecord> parse_ado_timeline(const json::Value& reply) {
  auto ordered = read_timeline_records(ado_array_member(reply, "records"));
  // By "order"; records without one last, each group in the reply's order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const OrderedTimelineRecord& a, const OrderedTimelineRecord& b) {
    // A missing order takes the largest value and sorts last: orders 2, none, 1 come out as 1, 2,
    // none. The stable sort is what keeps records with equal or missing orders in reply order.
    return a.order.value_or(UINT64_MAX) < b.order.value_or(UINT64_MAX);
  });
  std::vector<AzureDevopsTimelineRecord> out;
  for (auto& entry : ordered) out.push_back(std::move(entry.record));
  return out;
}

// The build itself is required, its timeline is not: a build without one is returned with no
// records.
ForgeResult<AzureDevopsBuildDetail> read_build_detail(AzureDevopsClient& client, const Uuid& account_id,
                                                      std::string_view project_key, std::uint64_t build_id) {
  const std::string path = build_path(project_key, build_id);
  auto reply = azure_devops_get(client, path);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const std::string org(project_key.substr(0, project_key.find('/')));
  auto build = parse_ado_build(*reply, org, client.base_url);
  if (!build) return forge_fail(Error("Azure DevOps returned an unreadable build"));
  AzureDevopsBuildDetail detail{account_id, std::move(*build), {}};
  // Two levels of result: an error fails the whole read, while a successful but empty answer only
  // leaves the records empty.
  auto timeline = azure_devops_get_optional(client, path + "/timeline");
  if (!timeline) return std::unexpected(std::move(timeline.error()));
  if (*timeline) detail.records = parse_ado_timeline(**timeline);
  return detail;
}

ForgeResult<FetchedLog> fetch_log_tail(AzureDevopsClient& client, std::string_view path, std::size_t limit) {
  auto tail = azure_devops_get_text_tail(client, path, limit);
  if (!tail) return std::unexpected(std::move(tail.error()));
  return FetchedLog{std::move(tail->bytes), tail->dropped};
}

// Two limits apply in turn: at most 131072 bytes are fetched, and the text left after stripping
// the timestamps is cut to 65536. Stripping in between keeps the timestamps from using up the
// second limit. Example: 100000 bytes fetched whole that shrink to 60000 are kept in full, and the
// flag stays false.
ForgeResult<std::pair<std::string, bool>> read_build_log(AzureDevopsClient& client, std::string_view project_key,
                                                         std::uint64_t build_id, std::uint64_t log_id) {
  auto fetched = fetch_log_tail(client, build_path(project_key, build_id) + fmt::format("/logs/{}", log_id), kLogFetchLimit);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  auto kept = tail_log_text(strip_log_timestamps(text::lossy_utf8(fetched->bytes)), kLogTextLimit);
  return std::pair{std::move(kept.text), fetched->truncated || kept.cut};
}

std::string_view build_action_audit_name(const AzureDevopsBuildAction& action) { return kAuditNames[action.v.index()]; }
std::string_view build_action_phrase(const AzureDevopsBuildAction& action) { return kPhrases[action.v.index()]; }

// Returns the sentence to show on success. Retry and cancel change the existing build with a
// PATCH; a re-run queues a separate new one.
ForgeResult<std::string> apply_build_action(AzureDevopsClient& client, std::string_view project_key, std::uint64_t build_id,
                                            const AzureDevopsBuildAction& action) {
  auto key = parse_project_key(project_key);
  if (!key) return forge_fail(key.error());
  const std::string builds = project_api_prefix(key->first, key->second) + "/_apis/build/builds";
  const std::string build = builds + fmt::format("/{}", build_id);
  if (std::holds_alternative<AzureDevopsBuildAction::RetryFailed>(action.v)) {
    auto sent = azure_devops_send(client, "PATCH", build + "?retry=true", json::Value(json::Object{}));
    if (!sent) return std::unexpected(std::move(sent.error()));
    return std::string("Retrying the failed jobs");
  }
  if (std::holds_alternative<AzureDevopsBuildAction::Cancel>(action.v)) {
    // Only asks for the cancellation; the build may still be running when this returns.
    auto sent = azure_devops_send(client, "PATCH", build, json::Value(json::Object{json::Member{"status", json::Value("cancelling")}}));
    if (!sent) return std::unexpected(std::move(sent.error()));
    return std::string("Cancelling the build");
  }
  // The remaining alternative is the re-run. The current build is read first, because the new one
  // needs its definition id.
  auto current = azure_devops_get(client, build);
  if (!current) return std::unexpected(std::move(current.error()));
  const json::Value* definition = member(*current, "definition");
  const json::Value* id = definition ? member(*definition, "id") : nullptr;
  if (!id || !id->is_unsigned()) return forge_fail(Error("the build has no definition"));
  json::Object body{json::Member{"definition", json::Value(json::Object{json::Member{"id", json::Value(id->as_unsigned())}})}};
  // Branch and commit are copied only when the old build states them; nothing else of it is
  // carried over.
  for (std::string_view k : {"sourceBranch", "sourceVersion"})
    if (auto v = json_str(*current, k)) body.push_back(json::Member{std::string(k), json::Value(*v)});
  auto queued = azure_devops_send(client, "POST", builds, json::Value(std::move(body)));
  if (!queued) return std::unexpected(std::move(queued.error()));
  // The build is already queued here, so a reply without a number still counts as success.
  if (auto number = json_str(*queued, "buildNumber")) return fmt::format("Queued build {}", *number);
  return std::string("Queued a new build");
}

}  // namespace wendro::forge
