/*
 * Reads one pull request through a series of blocking requests and folds the replies into a single
 * detail. The pull request, its threads and its iterations must be readable, while policies,
 * statuses and linked work items may be absent. Policy and status results are reduced to one
 * checks value, and the changes of the latest iteration are turned into file entries by fetching
 * both versions of each file and diffing them. All files draw on one diff budget and share one
 * truncated flag, so their order decides which patches fit.
 */
#include "daemon/forge/azure_devops/pulls/detail.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/forge/azure_devops/pulls/diff.hpp"
#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/azure_devops/api/readers.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {
namespace {

const log::Log& service_log() {
  static const log::Log l("wendro_daemon::azure_devops::service");
  return l;
}

// Treats a missing key, a JSON null and a value that is no object alike, so callers have one null
// case to handle.
const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const json::Value* m = v.find(key);
  return m && !m->is_null() ? m : nullptr;
}

// Accepts unsigned integers and nothing else: an id sent as text or as a negative number yields
// none.
std::optional<std::uint64_t> id_of(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (!m || !m->is_unsigned()) return std::nullopt;
  return m->as_unsigned();
}

// A zero byte in the first 8192 bytes marks the content as binary. UTF-16 text with ASCII
// characters therefore counts as binary, and empty content does not.
bool is_binary(std::string_view bytes) { return bytes.substr(0, 8192).find('\0') != std::string_view::npos; }

}  // namespace

// Takes the greatest id, whatever the order of the reply. Entries without a numeric id are
// skipped, and a reply with none gives an empty result.
std::optional<std::uint64_t> latest_ado_iteration_id(const json::Value& reply) {
  std::optional<std::uint64_t> latest;
  for (const json::Value* e : ado_value_items(reply))
    if (auto id = id_of(*e, "id"); id && (!latest || *id > *latest)) latest = id;
  return latest;
}

// Collects ids given as numbers or as decimal text, in reply order and with duplicates kept. An
// entry that is neither is dropped without failing the rest.
std::vector<std::uint64_t> parse_ado_work_item_refs(const json::Value& reply) {
  std::vector<std::uint64_t> out;
  for (const json::Value* e : ado_value_items(reply)) {
    if (auto id = id_of(*e, "id")) {
      out.push_back(*id);
      continue;
    }
    auto text = json_str(*e, "id");
    if (!text) continue;
    std::string_view t = *text;
    if (t.starts_with('+')) t.remove_prefix(1);
    // The greatest 64-bit value has 20 digits, so longer text is refused before it is parsed.
    if (t.empty() || t.size() > 20) continue;
    std::uint64_t n = 0;
    bool ok = true;
    for (char c : t) {
      // Tests for overflow before multiplying. With n = 1844674407370955161, a next digit 5 gives
      // exactly UINT64_MAX and passes. For a 6 the bound drops to 1844674407370955160, so the text
      // is refused.
      if (c < '0' || c > '9' || n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (ok) out.push_back(n);
  }
  return out;
}

// Turns statuses into the same shape as policies, one per name, in the order the names first
// appear. An entry without a context name is left out.
std::vector<AzureDevopsPolicy> parse_ado_pull_statuses(const json::Value& reply) {
  // Of several statuses of one name, the one with the greatest id.
  std::vector<std::pair<std::uint64_t, AzureDevopsPolicy>> kept;
  for (const json::Value* e : ado_value_items(reply)) {
    const json::Value* context = member(*e, "context");
    auto name = context ? json_str(*context, "name") : std::nullopt;
    if (!name) continue;
    AzureDevopsPolicy p;
    auto genre = json_str(*context, "genre");
    p.name = genre && !genre->empty() ? *genre + "/" + *name : *name;
    const auto state = json_str(*e, "state");
    // Maps the states to the words read_pull_detail looks for when it sums up the checks. A
    // missing state counts as running, so it holds the summary at pending rather than passing. A
    // state not listed here is kept verbatim.
    if (state == "succeeded") p.status = "approved";
    else if (state == "failed" || state == "error") p.status = "rejected";
    else if (!state || state == "pending" || state == "notSet") p.status = "running";
    else p.status = *state;
    p.web_url = json_str(*e, "targetUrl");
    // A status without an id ranks lowest. Because the comparison below is >=, the later of two
    // equal ids wins.
    const std::uint64_t id = id_of(*e, "id").value_or(0);
    auto same = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.second.name == p.name; });
    if (same == kept.end())
      kept.emplace_back(id, std::move(p));
    else if (id >= same->first)
      *same = {id, std::move(p)};
  }
  std::vector<AzureDevopsPolicy> out;
  for (auto& [id, p] : kept) out.push_back(std::move(p));
  return out;
}

// Returns an entry for the file even when no patch can be shown. The patch and line counts are set
// only when both versions are readable text, differ by line and fit the remaining budget.
ForgeResult<GithubPrFile> pull_file_diff(const PullFileChange& change, const FileVersion& old_version,
                                         const FileVersion& new_version, std::size_t& budget, bool& files_truncated) {
  GithubPrFile file;
  file.filename = change.path;
  file.status = change.status;
  if (change.status == "renamed") file.previous_filename = change.original_path;
  if (old_version.bytes && new_version.bytes) {
    if (is_binary(*old_version.bytes) || is_binary(*new_version.bytes)) return file;
    auto diff = unified_line_diff(text::lossy_utf8(*old_version.bytes), text::lossy_utf8(*new_version.bytes));
    // Also taken when the versions differ just in carriage returns before line feeds or in a final
    // line feed, since the line split drops both.
    if (diff.text.empty()) return file;
    // A diff that does not fit takes nothing from the budget, so a later, smaller one may still
    // get in. With 100 left, diffs of 80, 30 and 20 bytes give a patch, no patch with the flag
    // set, and a patch.
    if (budget >= diff.text.size()) {
      budget -= diff.text.size();
      file.additions = diff.additions;
      file.deletions = diff.deletions;
      file.patch = std::move(diff.text);
    } else {
      files_truncated = true;
    }
    return file;
  }
  // Reached when at least one version has no bytes. An oversized version marks the detail as
  // truncated; an ordinary failure is logged and costs this file its patch. A throttle is passed
  // up and ends the whole detail, as the reads that follow would go to the same throttled service.
  for (const FileVersion* v : {&old_version, &new_version}) {
    if (v->bytes) continue;
    if (v->too_large) files_truncated = true;
    if (v->failure) {
      if (v->failure->as<AzureDevopsThrottled>()) return std::unexpected(*v->failure);
      service_log().debug("file version unreadable", {log::kv("path", change.path), log::kv("error", v->failure->to_string())});
    }
  }
  return file;
}

// The repo key must have the form "org/project/repo", because it is split here without a check.
// get_azure_devops_pull runs parse_repo_key on it first.
ForgeResult<AzureDevopsPullDetail> read_pull_detail(AzureDevopsClient& client, const Uuid& account_id,
                                                    std::string_view repo_key, std::uint64_t pull_id) {
  // For "org/web/api" the slashes are at 3 and 7, so the project is the 3 characters from 4 and
  // the repository starts at 8.
  const auto a = repo_key.find('/'), b = repo_key.find('/', a + 1);
  const std::string org(repo_key.substr(0, a)), project(repo_key.substr(a + 1, b - a - 1)), repo(repo_key.substr(b + 1));
  // Each name is encoded by itself, so a space or other reserved character in it cannot change the
  // path. The readers below get the plain names.
  const std::string project_path = "/" + percent_encode_into(org) + "/" + percent_encode_into(project);
  const std::string repo_path = project_path + "/_apis/git/repositories/" + percent_encode_into(repo);
  const std::string pull_path = repo_path + fmt::format("/pullrequests/{}", pull_id);

  auto reply = azure_devops_get(client, pull_path);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto pull = parse_ado_pull_request(*reply, org, client.base_url);
  if (!pull) return forge_fail(Error("Azure DevOps returned an unreadable pull request"));
  AzureDevopsPullDetail detail;
  detail.account_id = account_id;
  detail.description = json_str(*reply, "description").value_or("");
  detail.status = json_str(*reply, "status").value_or("active");
  // The policy evaluations are asked for by project id, not name. Without one that read is
  // skipped, and the checks rest on the statuses alone.
  std::optional<std::string> project_id;
  if (const json::Value* r = member(*reply, "repository"))
    if (const json::Value* p = member(*r, "project")) project_id = json_str(*p, "id");

  auto threads = azure_devops_get(client, pull_path + "/threads");
  if (!threads) return std::unexpected(std::move(threads.error()));
  detail.threads = read_pr_threads(ado_array_member(*threads, "value"));
  // Orders threads by their first comment, oldest first. front() requires each thread to hold at
  // least one comment.
  std::stable_sort(detail.threads.begin(), detail.threads.end(), [](const AzureDevopsThread& a, const AzureDevopsThread& b) {
    return a.comments.front().published_at < b.comments.front().published_at;
  });

  // Gathers the states that decide the checks: build policies and every status. Other policies are
  // listed in the detail but do not affect the summary.
  std::vector<std::string> build_states;
  if (project_id) {
    auto evaluations = azure_devops_get_optional(client, policy_evaluations_path(project_path, *project_id, pull_id));
    if (!evaluations) return std::unexpected(std::move(evaluations.error()));
    if (*evaluations)
      for (auto& ev : read_policy_evaluations(ado_array_member(**evaluations, "value"), client.base_url, org, project)) {
        if (ev.build_policy) build_states.push_back(ev.policy.status);
        detail.policies.push_back(std::move(ev.policy));
      }
  }
  auto statuses = azure_devops_get_optional(client, pull_path + "/statuses");
  if (!statuses) return std::unexpected(std::move(statuses.error()));
  if (*statuses)
    for (auto& p : parse_ado_pull_statuses(**statuses)) {
      // The state has to be copied before the next line moves the policy away.
      build_states.push_back(p.status);
      detail.policies.push_back(std::move(p));
    }
  auto has = [&](std::initializer_list<std::string_view> states) {
    return std::any_of(build_states.begin(), build_states.end(), [&](const std::string& s) {
      return std::find(states.begin(), states.end(), s) != states.end();
    });
  };
  // The worst state wins, so the order of the tests matters: approved with running gives Pending,
  // and adding one rejected gives Failure. With no known state the result is None.
  pull->checks = has({"rejected", "broken"})  ? GithubChecks::Failure
                 : has({"queued", "running"}) ? GithubChecks::Pending
                 : has({"approved"})          ? GithubChecks::Success
                                              : GithubChecks::None;

  auto items = azure_devops_get_optional(client, pull_path + "/workitems");
  if (!items) return std::unexpected(std::move(items.error()));
  if (*items) detail.work_item_ids = parse_ado_work_item_refs(**items);

  auto iterations = azure_devops_get(client, pull_path + "/iterations");
  if (!iterations) return std::unexpected(std::move(iterations.error()));
  if (auto latest = latest_ado_iteration_id(*iterations)) {
    // Comparing to 0 asks for the changes since the common base rather than since an earlier
    // iteration, so the list covers the whole pull request.
    auto changes = azure_devops_get(client, pull_path + fmt::format("/iterations/{}/changes?$top=2000&$compareTo=0", *latest));
    if (!changes) return std::unexpected(std::move(changes.error()));
    auto entries = read_pr_changes(ado_array_member(*changes, "changeEntries"));
    // Cut before any blob is read, so files past the cap cost no requests.
    if (entries.size() > kPullFilesListed) {
      entries.resize(kPullFilesListed);
      detail.files_truncated = true;
    }
    // Obtained once and reused for every blob, which can be two per file and so 600 for a full
    // list.
    auto authorization = azure_devops_auth_header(client);
    if (!authorization) return forge_fail(std::move(authorization.error()));
    auto read_version = [&](const std::optional<std::string>& object_id, bool exists) {
      FileVersion v;
      if (!exists) {
        // A side that does not exist is empty text, not a missing read. This lets pull_file_diff
        // show an added file as all additions and a removed one as all deletions.
        v.bytes = std::string();
        return v;
      }
      if (!object_id) {
        // Recorded as an ordinary failure, so the file is still listed, without a patch.
        v.failure = ForgeError(Error("Azure DevOps named no object for this version"));
        return v;
      }
      auto blob = azure_devops_get_blob(client, *authorization, repo_path + "/blobs/" + percent_encode_into(*object_id) + "?$format=octetstream",
                                        kFileReadLimit);
      if (!blob)
        v.failure = std::move(blob.error());
      else if (blob->too_large)
        v.too_large = true;
      else
        v.bytes = std::move(blob->bytes);
      return v;
    };
    std::size_t budget = kDiffBudget;
    for (const auto& change : entries) {
      const FileVersion old_version = read_version(change.original_object_id, change.status != "added");
      const FileVersion new_version = read_version(change.object_id, change.status != "removed");
      auto file = pull_file_diff(change, old_version, new_version, budget, detail.files_truncated);
      if (!file) return std::unexpected(std::move(file.error()));
      detail.files.push_back(std::move(*file));
    }
  }
  // Moved last, since the checks were written into the parsed pull request above.
  detail.pull = std::move(*pull);
  return detail;
}

}  // namespace wendro::forge
