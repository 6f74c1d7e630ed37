/*
 * Runs pull request and issue work against three forges (GitHub, GitLab and Azure DevOps) and
 * returns forge-neutral results. Each public call looks at which account the FactoryForge variant
 * holds, turns the repository name into that forge's path form, sends REST requests through the
 * account's client and reads the JSON replies into shared structs. Failures travel back as
 * ForgeError values, often with an outer sentence added that names the step that failed. Several
 * calls send more than one request in a fixed order, and an error part way through leaves the
 * earlier requests in effect on the forge.
 */
#include "daemon/forge/factory/pull_requests.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/forge/core/request_helpers.hpp"
#include "daemon/forge/azure_devops/api/item_readers.hpp"
#include "daemon/forge/azure_devops/pipelines/ci_state.hpp"
#include "daemon/forge/gitlab/records.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {

namespace {

// Stands in for a missing body, so a reader of the issue text does not get an empty string.
constexpr std::string_view kNoDescription = "(no description)";

// A null pointer, a value that is not a string and a string of only white space all give the
// placeholder. Any other text is returned untrimmed, since the trim serves only the emptiness
// test.
std::string described(const json::Value* v) {
  return v && v->is_string() && !text::trim_unicode_space(v->as_string()).empty() ? v->as_string() : std::string(kNoDescription);
}

// Takes the text between the angle brackets and decides whether the tag ends a line of text.
// Leading slashes are dropped so that closing tags count too, and the name stops at the first
// space: "/DIV" reads as "div", and "p class=x" reads as "p".
bool line_tag(std::string_view tag) {
  while (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
  std::size_t end = 0;
  while (end < tag.size() && !text::is_ascii_space(tag[end])) ++end;
  const std::string word = text::ascii_lower(tag.substr(0, end));
  for (std::string_view t : {"p", "br", "li", "tr", "h1", "h2", "h3", "div"})
    if (word == t) return true;
  return false;
}

// Replaces in place, left to right. The search resumes after the inserted text, so a replacement
// is not scanned again: turning "&amp;" into "&" makes "&amp;amp;" into "&amp;" and stops there.
// The searched text must not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// The logger is built on first use and then shared; a function-local static is initialised once
// even when several threads arrive together.
const log::Log& gitlab_log() {
  static const log::Log l("wendro_daemon::gitlab::client");
  return l;
}

json::Value object(json::Object members) { return json::Value(std::move(members)); }
json::Member member(std::string key, json::Value value) { return json::Member{std::move(key), std::move(value)}; }

// T plays no part in the result. The returned std::unexpected converts to a ForgeResult of
// whatever value type the caller returns, which is why callers with different result types can all
// write with_outer<void>.
template <class T>
std::unexpected<ForgeError> with_outer(ForgeError error, std::string outer) {
  return std::unexpected(std::move(error).context(std::move(outer)));
}

// The text as a quoted string: double quotes, with backslash escapes.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else out.push_back(c);
    }
  }
  return out + "\"";
}

// A value that is not an object, a missing key and a member of another type all come back as
// nullopt. Callers can therefore chain lookups on a reply without checking its shape first, and
// they decide themselves whether absence is an error.
std::optional<std::uint64_t> unsigned_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  const json::Value* m = v.find(key);
  if (!m || !m->is_unsigned()) return std::nullopt;
  return m->as_unsigned();
}

std::optional<std::string> string_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  const json::Value* m = v.find(key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

// A timestamp that does not parse is treated like a missing one, so a malformed date does not fail
// the whole read.
std::optional<Timestamp> time_member(const json::Value& v, std::string_view key) {
  auto text = string_member(v, key);
  if (!text) return std::nullopt;
  auto at = Timestamp::parse_rfc3339(*text);
  if (!at) return std::nullopt;
  return *at;
}

// Lets a configured base URL end in any number of slashes without doubling the one that the
// caller's format string adds.
std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// GitHub paths take the repository name as it is, without percent encoding, so this check has to
// come before a path is built from it.
ForgeResult<void> check_repo_slug(std::string_view repository) {
  if (!is_valid_repo_slug(repository)) return forge_fail(ForgeError(Error(fmt::format("'{}' is not an owner/name repository", repository))));
  return {};
}

// Gives the project as a single encoded path segment, the form that goes after "/projects/" in the
// requests here.
ForgeResult<std::string> gitlab_project(std::string_view repository) { return lift(gitlab_project_path_encoded(repository)); }

// Gives the API path prefix for the repository, or the split error when the name does not have its
// three parts.
ForgeResult<std::string> ado_repository_path(std::string_view repository) {
  auto key = split_azure_devops_repository(repository);
  if (!key) return forge_fail(ForgeError(std::move(key.error())));
  return azure_devops_repository_path(*key);
}

// ---- opening -------------------------------------------------------------------------------

ForgeResult<OpenedPullRequest> github_pull_number_and_url(const json::Value& pull) {
  auto read = pull_number_and_url(pull);
  if (!read) return std::unexpected(std::move(read.error()));
  return OpenedPullRequest{read->first, std::move(read->second)};
}

// Looks for an open pull request from the same head branch, creates one if there is none, and then
// writes the description in either case. Calling it again for a branch whose pull request is still
// open updates that one instead of opening a second.
ForgeResult<OpenedPullRequest> open_github(FactoryGithub& g, const PullRequestAsk& ask) {
  if (auto ok = check_repo_slug(ask.repository); !ok) return std::unexpected(std::move(ok.error()));
  if (ask.fork_repository)
    if (auto ok = check_repo_slug(*ask.fork_repository); !ok) return std::unexpected(std::move(ok.error()));
  // The head filter needs the owner of the repository that holds the branch, which is the fork
  // when there is one. A fork "other/app" with branch "fix-1" gives the head "other:fix-1", while
  // the request itself still goes to the main repository.
  const std::string_view owner_of = ask.fork_repository ? std::string_view(*ask.fork_repository) : std::string_view(ask.repository);
  const std::string head_owner(owner_of.substr(0, owner_of.find('/')));
  const std::string head = head_owner + ":" + ask.source_branch;
  const std::string pulls = fmt::format("/repos/{}/pulls", ask.repository);
  auto found = github_send(g.client, "GET", pulls + "?state=open&head=" + percent_encode_into(head), std::nullopt, false);
  if (!found) return std::unexpected(std::move(found.error()));
  OpenedPullRequest opened;
  // Only a non-empty list counts as a match, and its first entry is taken. Any other reply leads
  // on to creating the pull request.
  if (found->is_array() && !found->as_array().empty()) {
    auto read = github_pull_number_and_url(found->as_array().front());
    if (!read) return std::unexpected(std::move(read.error()));
    opened = std::move(*read);
    opened.reused = true;
  } else {
    // Within one repository the plain branch name is enough. A branch in a fork needs the
    // "owner:branch" form so that GitHub looks for it there.
    json::Value body = object({member("title", json::Value(ask.title)),
                               member("head", json::Value(ask.fork_repository ? head : ask.source_branch)),
                               member("base", json::Value(ask.target_branch)), member("body", json::Value(ask.description))});
    auto created = github_send(g.client, "POST", pulls, body, false);
    if (!created) return with_outer<void>(std::move(created.error()), "could not open the pull request");
    auto read = github_pull_number_and_url(*created);
    if (!read) return std::unexpected(std::move(read.error()));
    opened = std::move(*read);
  }
  // Sent for new and reused pull requests alike. For a new one it repeats the body just posted;
  // for a reused one it replaces the old description, while title and target stay as they were.
  const std::string one = fmt::format("{}/{}", pulls, opened.number);
  auto set = github_send(g.client, "PATCH", one, object({member("body", json::Value(ask.description))}), false);
  if (!set) return with_outer<void>(std::move(set.error()), "could not update the pull request description");
  // The pull request has just changed, so responses cached under its path would show the old
  // description to a later read.
  forget_cached_github_responses(g.client, one);
  return opened;
}

// Follows the same find, create, then describe order as the GitHub version, and also handles
// losing a race to another call that opens the merge request between the lookup and the POST.
ForgeResult<OpenedPullRequest> open_gitlab(FactoryGitlab& l, const PullRequestAsk& ask) {
  if (!is_valid_gitlab_project_path(ask.repository))
    return forge_fail(ForgeError(Error("not a GitLab project path: " + quoted_text(ask.repository))));
  const std::string p = percent_encode_into(ask.repository);
  if (ask.source_branch.empty() || ask.target_branch.empty())
    return forge_fail(ForgeError(Error("a merge request needs a source and a target branch")));
  // The lookup goes by source branch, and its result decides between reuse and creation. An empty
  // optional means that none is open, which is not an error.
  auto found = find_open_merge_request(l.client, p, ask.source_branch);
  if (!found) return std::unexpected(std::move(found.error()));
  std::optional<GitlabMergeRequestDetail> mr = std::move(*found);
  bool reused = mr.has_value();
  if (mr) {
    gitlab_log().debug("reusing the open GitLab merge request", {log::kv("project", ask.repository), log::kv("iid", mr->iid)});
  } else {
    json::Value body = object({member("source_branch", json::Value(ask.source_branch)),
                               member("target_branch", json::Value(ask.target_branch)), member("title", json::Value(ask.title)),
                               member("description", json::Value(ask.description))});
    auto created = gitlab_request(l.client, "POST", "/projects/" + p + "/merge_requests", body);
    if (created) {
      auto read = parse_gitlab_merge_request(*created);
      if (!read) return forge_fail(ForgeError(std::move(read.error())));
      gitlab_log().debug("opened a GitLab merge request", {log::kv("project", ask.repository), log::kv("iid", read->iid)});
      mr = std::move(*read);
    } else if (gitlab_error_status(created.error()) == 409) {
      // Another call opened it meanwhile: take that one.
      auto again = find_open_merge_request(l.client, p, ask.source_branch);
      if (!again) return std::unexpected(std::move(again.error()));
      // The 409 was not caused by an open merge request for this branch, so the original refusal
      // is put into the message; otherwise its reason would be lost.
      if (!*again)
        return forge_fail(ForgeError(Error("GitLab refused the merge request and none is open: " + created.error().to_string())));
      mr = std::move(**again);
      reused = true;
    } else {
      return with_outer<void>(std::move(created.error()), "could not open the GitLab merge request");
    }
  }
  // mr holds a value here on every path: it was found, created or picked up after the 409, and the
  // other outcomes have already returned. Both dereferences below depend on that.
  auto set = gitlab_request(l.client, "PUT", fmt::format("/projects/{}/merge_requests/{}", p, mr->iid),
                            object({member("description", json::Value(ask.description))}));
  if (!set) return with_outer<void>(std::move(set.error()), "could not update the merge request description");
  return OpenedPullRequest{mr->iid, mr->web_url, reused};
}

// Finds the active pull request for the source branch or creates one, then sets the description.
// The web address is put together here from the configured base URL instead of being read from the
// reply.
ForgeResult<OpenedPullRequest> open_azure_devops(FactoryAzureDevops& a, const PullRequestAsk& ask) {
  // Fitted once, before any request, so the POST and the PATCH send the same text within the
  // service's length limit.
  const std::string description = fit_azure_devops_description(ask.description, ask.trailer);
  auto key = split_azure_devops_repository(ask.repository);
  if (!key) return forge_fail(ForgeError(std::move(key.error())));
  const std::string r = azure_devops_repository_path(*key);
  // Azure DevOps names branches by full ref, in the search as well as in the body: branch "fix-1"
  // becomes "refs/heads/fix-1".
  const std::string source_ref = "refs/heads/" + ask.source_branch;
  auto found = azure_devops_send(
      a.client, "GET", r + "/pullrequests?searchCriteria.sourceRefName=" + percent_encode_into(source_ref) + "&searchCriteria.status=active",
      std::nullopt);
  if (!found) return std::unexpected(std::move(found.error()));
  std::optional<std::uint64_t> id;
  if (found->is_object())
    if (const json::Value* list = found->find("value"); list && list->is_array() && !list->as_array().empty())
      id = unsigned_member(list->as_array().front(), "pullRequestId");
  // Must be taken before the creation step, because that step fills id as well and would make a
  // new pull request look reused.
  const bool reused = id.has_value();
  if (!id) {
    json::Value body = object({member("sourceRefName", json::Value(source_ref)),
                               member("targetRefName", json::Value("refs/heads/" + ask.target_branch)),
                               member("title", json::Value(ask.title)), member("description", json::Value(description))});
    auto created = azure_devops_send(a.client, "POST", r + "/pullrequests", body);
    if (!created) return with_outer<void>(std::move(created.error()), "could not open the pull request");
    id = unsigned_member(*created, "pullRequestId");
    if (!id) return forge_fail(ForgeError(Error("pull request without an id")));
  }
  auto set = azure_devops_send(a.client, "PATCH", fmt::format("{}/pullrequests/{}", r, *id),
                               object({member("description", json::Value(description))}));
  if (!set) return with_outer<void>(std::move(set.error()), "could not update the pull request description");
  // The three name parts are encoded one by one, so a space or a slash inside a name cannot change
  // the shape of the address. With a base ending in "/" the result still has a single slash before
  // the organization.
  const std::string url = fmt::format("{}/{}/{}/_git/{}/pullrequest/{}", without_trailing_slashes(a.config.base_url),
                                      percent_encode_into(key->organization), percent_encode_into(key->project),
                                      percent_encode_into(key->repository), *id);
  return OpenedPullRequest{*id, url, reused};
}

// ---- reading -------------------------------------------------------------------------------

ForgeResult<ForgePullState> github_pull_state(FactoryGithub& g, std::string_view repository, std::uint64_t number) {
  // The name is checked first because it goes into the request path as it is.
  if (auto ok = check_repo_slug(repository); !ok) return std::unexpected(std::move(ok.error()));
  auto pull = github_send(g.client, "GET", fmt::format("/repos/{}/pulls/{}", repository, number), std::nullopt, false);
  if (!pull) return std::unexpected(std::move(pull.error()));
  const PullMergeState read = pull_merge_state(*pull);
  ForgePullState s;
  s.open = read.open;
  s.merged = read.merged;
  s.conflicts = read.conflicting;
  // GitHub can report a merge commit for a pull request that is still open, namely its trial
  // merge, so the value is kept only once the pull request is merged.
  if (s.merged) s.merge_commit = read.merge_commit_sha;
  // closed_at carries the merge time for a merged pull request and the closing time for one closed
  // without merging. It stays empty while the pull request is open.
  s.closed_at = s.merged ? read.merged_at : time_member(*pull, "closed_at");
  if (const json::Value* head = pull->is_object() ? pull->find("head") : nullptr; head && head->is_object())
    s.head_sha = string_member(*head, "sha");
  return s;
}

// Reads most of the state from the parsed record, but keeps the raw reply as well because the
// closing time is taken from there.
ForgeResult<ForgePullState> gitlab_pull_state(FactoryGitlab& l, std::string_view repository, std::uint64_t number) {
  auto p = gitlab_project(repository);
  if (!p) return std::unexpected(std::move(p.error()));
  auto got = gitlab_get(l.client, fmt::format("/projects/{}/merge_requests/{}", *p, number));
  if (!got) return std::unexpected(std::move(got.error()));
  auto mr = parse_gitlab_merge_request(*got);
  if (!mr) return forge_fail(ForgeError(std::move(mr.error())));
  ForgePullState s;
  s.open = mr->state == GitlabMergeRequestState::open;
  s.merged = mr->state == GitlabMergeRequestState::merged;
  s.conflicts = mr->has_conflicts;
  // A squash merge may leave no merge commit, so the squash commit is used next. If the reply has
  // neither, merge_commit stays empty even though merged is true.
  if (s.merged) s.merge_commit = mr->merge_commit_sha ? mr->merge_commit_sha : mr->squash_commit_sha;
  s.closed_at = s.merged ? mr->merged_at : time_member(*got, "closed_at");
  s.head_sha = mr->sha;
  return s;
}

// Maps the status text onto two flags. "active" sets open, "completed" sets merged, and any other
// status, such as "abandoned", leaves both false, which reads as closed without merging.
ForgeResult<ForgePullState> azure_devops_pull_state(FactoryAzureDevops& a, std::string_view repository, std::uint64_t number) {
  auto r = ado_repository_path(repository);
  if (!r) return std::unexpected(std::move(r.error()));
  auto pull = azure_devops_send(a.client, "GET", fmt::format("{}/pullrequests/{}", *r, number), std::nullopt);
  if (!pull) return std::unexpected(std::move(pull.error()));
  // string_member returns a value only for an object, so once status is present the pull->find
  // calls below are made on an object.
  auto status = string_member(*pull, "status");
  if (!status) return forge_fail(ForgeError(Error("pull request without a status")));
  ForgePullState s;
  s.open = *status == "active";
  s.merged = *status == "completed";
  s.closed_at = time_member(*pull, "closedDate");
  // Filled in whatever the status is, so a caller has to read merge_commit together with merged.
  if (const json::Value* last = pull->find("lastMergeCommit"); last && last->is_object()) s.merge_commit = string_member(*last, "commitId");
  // A missing mergeStatus is an empty optional, which compares unequal to the text and so gives
  // false.
  s.conflicts = string_member(*pull, "mergeStatus") == "conflicts";
  if (const json::Value* source = pull->find("lastMergeSourceCommit"); source && source->is_object())
    s.head_sha = string_member(*source, "commitId");
  return s;
}

// Makes paths relative to the repository root, so "/src/a.cpp" and "src/a.cpp" come out the same.
std::string without_leading_slashes(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return std::string(path);
}

constexpr std::uint32_t kFilePages = 30;  // 3000 files at 100 a page, GitHub's own cap

// Collects the changed paths page by page. An error on any page fails the whole call, so a caller
// does not get a partial list from a broken read.
ForgeResult<std::vector<std::string>> github_pull_files(FactoryGithub& g, std::string_view repository, std::uint64_t number) {
  if (auto ok = check_repo_slug(repository); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<std::string> out;
  for (std::uint32_t page = 1; page <= kFilePages; ++page) {
    auto got = github_send(g.client, "GET", fmt::format("/repos/{}/pulls/{}/files?per_page=100&page={}", repository, number, page),
                           std::nullopt, false);
    if (!got) return std::unexpected(std::move(got.error()));
    if (!got->is_array()) return forge_fail(ForgeError(Error("the pull request's file list is not a list")));
    // Entries without a file name are skipped, but they still count towards the page size tested
    // below.
    for (const auto& f : got->as_array())
      if (auto name = string_member(f, "filename")) out.push_back(without_leading_slashes(*name));
    // A page that is not full is the last one. With 250 files the pages hold 100, 100 and 50, and
    // the loop stops after the third; with exactly 200 a third, empty page is fetched before it
    // stops. The 100 must match per_page in the request.
    if (got->as_array().size() < 100) break;
  }
  return out;
}

// The paging is done by gitlab_get_paged, with the same page limit as for GitHub. Only the new
// path of each entry is kept, so a renamed file is listed under its new name.
ForgeResult<std::vector<std::string>> gitlab_pull_files(FactoryGitlab& l, std::string_view repository, std::uint64_t number) {
  auto p = gitlab_project(repository);
  if (!p) return std::unexpected(std::move(p.error()));
  auto got = gitlab_get_paged(l.client, fmt::format("/projects/{}/merge_requests/{}/diffs?per_page=100", *p, number), kFilePages);
  if (!got) return std::unexpected(std::move(got.error()));
  auto entries = read_gitlab_diff_entries(*got);
  if (!entries) return forge_fail(ForgeError(std::move(entries.error()).context("merge request diff list")));
  std::vector<std::string> out;
  for (const auto& d : *entries) out.push_back(without_leading_slashes(d.new_path));
  return out;
}

// Takes two steps: find the latest iteration of the pull request, then ask for the changes of that
// iteration.
ForgeResult<std::vector<std::string>> azure_devops_pull_files(FactoryAzureDevops& a, std::string_view repository,
                                                              std::uint64_t number) {
  auto r = ado_repository_path(repository);
  if (!r) return std::unexpected(std::move(r.error()));
  auto iterations = azure_devops_send(a.client, "GET", fmt::format("{}/pullrequests/{}/iterations", *r, number), std::nullopt);
  if (!iterations) return std::unexpected(std::move(iterations.error()));
  // Takes the highest id, not the last entry, so the order of the reply does not matter: ids 1, 3,
  // 2 give 3. It stays empty when no entry has a usable id, and that is reported as an error
  // because the next path needs one.
  std::optional<std::uint64_t> last;
  if (iterations->is_object())
    if (const json::Value* list = iterations->find("value"); list && list->is_array())
      for (const auto& it : list->as_array())
        if (auto id = unsigned_member(it, "id")) last = std::max(last.value_or(0), *id);
  if (!last) return forge_fail(ForgeError(Error("the pull request has no iterations")));
  auto changes = azure_devops_send(a.client, "GET", fmt::format("{}/pullrequests/{}/iterations/{}/changes", *r, number, *last), std::nullopt);
  if (!changes) return std::unexpected(std::move(changes.error()));
  std::vector<std::string> out;
  for (auto& change : read_pr_changes(ado_array_member(*changes, "changeEntries"))) out.push_back(std::move(change.path));
  return out;
}

}  // namespace

// ---- public --------------------------------------------------------------------------------

std::string fit_azure_devops_description(std::string_view description, std::string_view trailer) {
  // Lengths are counted in code points, not bytes, so accented text is not cut too early. A
  // description that fits is returned unchanged and the trailer is not added, so a caller that
  // needs the trailer in both cases must already have it in the description.
  if (text::count_code_points(description) <= kAzureDevopsDescriptionLimit) return std::string(description);
  const std::size_t fixed = text::count_code_points(trailer) + text::count_code_points(kAzureDevopsCutMarker);
  // Leaves what the marker and the trailer do not use. With a limit of 4000, a trailer of 60 and a
  // marker of 40, 3900 characters of the description remain. The comparison comes first because
  // the values are unsigned, and a subtraction below zero would wrap to a huge number.
  const std::size_t room = fixed >= kAzureDevopsDescriptionLimit ? 0 : kAzureDevopsDescriptionLimit - fixed;
  // The trailer goes back on after the cut, so it survives however long the description was.
  return first_chars(description, room) + std::string(kAzureDevopsCutMarker) + std::string(trailer);
}

// Turns the parser's failure into a message that names the expected form and quotes the input.
Result<RepoKey> split_azure_devops_repository(std::string_view repository) {
  auto key = parse_repo_key(repository);
  if (!key) return failf("'{}' is not an organization/project/repository name", repository);
  return *key;
}

// Each part is encoded separately, so only the slashes written in the format string separate path
// segments.
std::string azure_devops_repository_path(const RepoKey& key) {
  return fmt::format("/{}/{}/_apis/git/repositories/{}", percent_encode_into(key.organization), percent_encode_into(key.project),
                     percent_encode_into(key.repository));
}

// Refuses a fork request for the other two forges before anything is sent, since their versions do
// not look at fork_repository and would treat the branch as one of the main repository. The final
// std::get relies on FactoryForge having no fourth alternative; it would throw for one.
ForgeResult<OpenedPullRequest> open_or_reuse_pull_request(FactoryForge& forge, const PullRequestAsk& ask) {
  if (ask.fork_repository && !std::holds_alternative<FactoryGithub>(forge))
    return forge_fail(ForgeError(Error("fork pull requests work with GitHub factory accounts only")));
  if (auto* g = std::get_if<FactoryGithub>(&forge)) return open_github(*g, ask);
  if (auto* l = std::get_if<FactoryGitlab>(&forge)) return open_gitlab(*l, ask);
  return open_azure_devops(std::get<FactoryAzureDevops>(forge), ask);
}

// Leaves the pull request with one tier label: the labels of the other tiers are taken off and its
// own is put on. Labels that are not tier labels are not touched. A new tier must be added to the
// list below, or its label would stay on beside the new one.
ForgeResult<void> label_pull_request_tier(FactoryForge& forge, std::string_view repository, std::uint64_t number, FactoryTier tier) {
  const std::string own = factory_tier_label(tier);
  std::vector<std::string> others;
  for (FactoryTier t : {FactoryTier::T0, FactoryTier::T1, FactoryTier::T2, FactoryTier::T3})
    if (t != tier) others.push_back(factory_tier_label(t));
  if (auto* g = std::get_if<FactoryGithub>(&forge)) {
    if (auto ok = check_repo_slug(repository); !ok) return ok;
    const std::string labels = fmt::format("/repos/{}/issues/{}/labels", repository, number);
    // GitHub takes one DELETE per label. The old labels go first and the new one is added last, so
    // a failure in between can leave the pull request without a tier label; calling again
    // completes the change.
    for (const auto& other : others)
      if (auto gone = github_send(g->client, "DELETE", labels + "/" + percent_encode_into(other), std::nullopt, true); !gone)
        return std::unexpected(std::move(gone.error()));
    auto added = github_send(g->client, "POST", labels, object({member("labels", json::Value(json::Array{json::Value(own)}))}), false);
    if (!added) return with_outer<void>(std::move(added.error()), "could not label the pull request");
    return {};
  }
  if (auto* l = std::get_if<FactoryGitlab>(&forge)) {
    auto p = gitlab_project(repository);
    if (!p) return std::unexpected(std::move(p.error()));
    std::string removed;
    // GitLab takes both changes in one PUT, with the labels to remove as one comma-separated
    // string. For T1 that string joins the labels of T0, T2 and T3.
    for (const auto& other : others) removed += (removed.empty() ? "" : ",") + other;
    auto sent = gitlab_request(l->client, "PUT", fmt::format("/projects/{}/merge_requests/{}", *p, number),
                               object({member("add_labels", json::Value(own)), member("remove_labels", json::Value(removed))}));
    if (!sent) return with_outer<void>(std::move(sent.error()), "could not label the merge request");
    return {};
  }
  auto& a = std::get<FactoryAzureDevops>(forge);
  auto r = ado_repository_path(repository);
  if (!r) return std::unexpected(std::move(r.error()));
  const std::string labels = fmt::format("{}/pullrequests/{}/labels", *r, number);
  // The present labels are read first, so that a DELETE is sent only for labels that are really
  // there.
  auto current = azure_devops_send(a.client, "GET", labels, std::nullopt);
  if (!current) return std::unexpected(std::move(current.error()));
  if (current->is_object())
    if (const json::Value* list = current->find("value"); list && list->is_array())
      for (const auto& entry : list->as_array()) {
        auto name = string_member(entry, "name");
        // Skips unnamed entries, labels that belong to something else, and the tier's own label,
        // which is not in others.
        if (!name || std::find(others.begin(), others.end(), *name) == others.end()) continue;
        if (auto gone = azure_devops_send(a.client, "DELETE", labels + "/" + percent_encode_into(*name), std::nullopt); !gone)
          return with_outer<void>(std::move(gone.error()), fmt::format("could not remove the label {}", *name));
      }
  auto added = azure_devops_send(a.client, "POST", labels, object({member("name", json::Value(own))}));
  if (!added) return with_outer<void>(std::move(added.error()), "could not label the pull request");
  return {};
}

namespace {

// Accepts abbreviated ids from 7 digits up to the 64 of a full SHA-256 id, in either letter case.
// Branch names such as "main" fail, which keeps other text out of the requests that use this
// check.
bool is_commit_id(std::string_view text) {
  if (text.size() < 7 || text.size() > 64) return false;
  // The cast matters because isxdigit has undefined behaviour for a negative char.
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string_view merge_method_text(GithubMergeMethod m) {
  switch (m) {
    case GithubMergeMethod::Merge: return "merge";
    case GithubMergeMethod::Squash: return "squash";
    case GithubMergeMethod::Rebase: return "rebase";
  }
  // Reached only for a value outside the listed enumerators.
  return "merge";
}

// Gives the strategy names in the spelling that the completion options of the API expect.
std::string_view merge_strategy_text(AzureDevopsMergeStrategy s) {
  switch (s) {
    case AzureDevopsMergeStrategy::NoFastForward: return "noFastForward";
    case AzureDevopsMergeStrategy::Squash: return "squash";
    case AzureDevopsMergeStrategy::Rebase: return "rebase";
    case AzureDevopsMergeStrategy::RebaseMerge: return "rebaseMerge";
  }
  return "squash";
}

}  // namespace

// Sends the commit that the caller last pushed along with the merge. If the head of the branch has
// moved since, the forge can refuse instead of merging commits that the caller has not seen. The
// merge method comes from the account's configuration, not from the caller.
ForgeResult<void> merge_forge_pull_request(FactoryForge& forge, std::string_view repository, std::uint64_t number,
                                           std::string_view pushed_sha) {
  if (auto* g = std::get_if<FactoryGithub>(&forge)) {
    if (auto ok = check_repo_slug(repository); !ok) return ok;
    json::Value body = object({member("merge_method", json::Value(merge_method_text(g->config.merge_method))),
                               member("sha", json::Value(pushed_sha))});
    auto sent = github_send(g->client, "PUT", fmt::format("/repos/{}/pulls/{}/merge", repository, number), body, false);
    if (!sent) return with_outer<void>(std::move(sent.error()), fmt::format("could not merge #{}", number));
    // Without this a later state read could be answered from the cache and still show the pull
    // request as open.
    forget_cached_github_responses(g->client, fmt::format("/repos/{}/pulls/{}", repository, number));
    return {};
  }
  if (auto* l = std::get_if<FactoryGitlab>(&forge)) {
    auto p = gitlab_project(repository);
    if (!p) return std::unexpected(std::move(p.error()));
    if (!is_commit_id(pushed_sha)) return forge_fail(ForgeError(Error(fmt::format("not a commit id: {}", pushed_sha))));
    json::Value body = object({member("squash", json::Value(l->config.merge_squash)), member("sha", json::Value(pushed_sha))});
    auto sent = gitlab_request(l->client, "PUT", fmt::format("/projects/{}/merge_requests/{}/merge", *p, number), body);
    if (!sent) return with_outer<void>(std::move(sent.error()), fmt::format("could not merge GitLab merge request !{}", number));
    // The reply has to read as a merge request. One that does not is reported as a failed merge
    // although GitLab accepted the request, so a caller should read the state again before
    // retrying.
    if (auto read = parse_gitlab_merge_request(*sent); !read)
      return forge_fail(ForgeError(std::move(read.error()).context(fmt::format("could not merge GitLab merge request !{}", number))));
    return {};
  }
  auto& a = std::get<FactoryAzureDevops>(forge);
  auto r = ado_repository_path(repository);
  if (!r) return std::unexpected(std::move(r.error()));
  // Azure DevOps has no separate merge call here: the pull request is merged by setting its status
  // to completed. Success means that the PATCH was accepted; the status in the reply is not
  // examined.
  json::Value body = object({
      member("status", json::Value("completed")),
      member("lastMergeSourceCommit", object({member("commitId", json::Value(pushed_sha))})),
      member("completionOptions", object({member("mergeStrategy", json::Value(merge_strategy_text(a.config.merge_strategy))),
                                          member("deleteSourceBranch", json::Value(a.config.delete_source_branch))})),
  });
  auto sent = azure_devops_send(a.client, "PATCH", fmt::format("{}/pullrequests/{}", *r, number), body);
  if (!sent) return with_outer<void>(std::move(sent.error()), fmt::format("could not complete pull request {}", number));
  return {};
}

// Searches the whole rendered error without regard to case, so "Merge conflict" and "409 Conflict"
// both match. A change to the wording of an error or of its added context can therefore change the
// answer.
bool error_mentions_conflict(const ForgeError& error) { return text::ascii_lower(error.to_string()).find("conflict") != std::string::npos; }

// Gives the same struct for each forge, so callers need not know which one they are talking to.
ForgeResult<ForgePullState> forge_pull_state(FactoryForge& forge, std::string_view repository, std::uint64_t number) {
  if (auto* g = std::get_if<FactoryGithub>(&forge)) return github_pull_state(*g, repository, number);
  if (auto* l = std::get_if<FactoryGitlab>(&forge)) return gitlab_pull_state(*l, repository, number);
  return azure_devops_pull_state(std::get<FactoryAzureDevops>(forge), repository, number);
}

ForgeResult<std::vector<std::string>> forge_pull_files(FactoryForge& forge, std::string_view repository, std::uint64_t number) {
  if (auto* g = std::get_if<FactoryGithub>(&forge)) return github_pull_files(*g, repository, number);
  if (auto* l = std::get_if<FactoryGitlab>(&forge)) return gitlab_pull_files(*l, repository, number);
  return azure_devops_pull_files(std::get<FactoryAzureDevops>(forge), repository, number);
}

// Makes one pass that drops tags and turns line-ending ones into newlines, then decodes a few
// character references, then tidies the lines. Tags go first so that an escaped "&lt;p&gt;" stays
// in the text as "<p>" and is not taken for markup. For example "<p>Fix&nbsp;it</p>" becomes "Fix
// it" between two newlines, and the last trim removes those.
std::string html_to_text(std::string_view html) {
  std::string out;
  std::string tag;
  bool in_tag = false;
  for (char c : html) {
    if (!in_tag) {
      if (c == '<') {
        in_tag = true;
        tag.clear();
      } else {
        out += c;
      }
    } else if (c == '>') {
      in_tag = false;
      if (line_tag(tag)) out += '\n';
    } else if (c == '<') {
      // A second "<" starts the tag over, so only the text after the latest one is tested as a tag
      // name. What was collected before it is dropped.
      tag.clear();
    } else {
      tag += c;
    }
  }
  // "&amp;" last, so "&amp;lt;" reads "&lt;": every reference is decoded once.
  replace_all(out, "&nbsp;", " ");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  replace_all(out, "&amp;", "&");
  // Rebuilds the text line by line without trailing spaces. Empty lines inside the text are kept.
  std::string joined;
  std::string_view rest = out;
  while (true) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    while (!line.empty() && text::is_ascii_space(line.back())) line.remove_suffix(1);
    joined += line;
    // The last line has no newline after it. The loop must end before remove_prefix, since npos
    // plus one wraps to zero and the same line would be read again without end.
    if (nl == std::string_view::npos) break;
    joined += '\n';
    rest.remove_prefix(nl + 1);
  }
  return std::string(text::trim_unicode_space(joined));
}

// Returns a title and a body for a GitLab issue or an Azure DevOps work item. The title is
// required; a missing or blank body is replaced by the placeholder.
ForgeResult<ForgeIssueText> forge_read_issue(FactoryForge& forge, std::string_view repository, std::uint64_t number) {
  if (std::holds_alternative<FactoryGithub>(forge)) return forge_fail(ForgeError(Error("GitHub issues are read by the factory itself")));
  if (auto* l = std::get_if<FactoryGitlab>(&forge)) {
    auto p = gitlab_project(repository);
    if (!p) return std::unexpected(std::move(p.error()));
    auto reply = gitlab_get(l->client, fmt::format("/projects/{}/issues/{}", *p, number));
    if (!reply) return std::unexpected(std::move(reply.error()));
    const json::Value* title = reply->is_object() ? reply->find("title") : nullptr;
    if (!title || !title->is_string()) return forge_fail(ForgeError(Error("issue without a title")));
    // reply is known to be an object here, since title was found in it. described accepts the null
    // pointer that find gives for an absent description.
    return ForgeIssueText{title->as_string(), described(reply->find("description"))};
  }
  auto& a = std::get<FactoryAzureDevops>(forge);
  auto key = split_azure_devops_repository(repository);
  if (!key) return forge_fail(ForgeError(std::move(key.error())));
  // Work items are addressed by organization and number, so the project and repository parts of
  // the name take no part in the path. Only the two fields that are read below are requested.
  auto reply = azure_devops_send(a.client, "GET",
                                 fmt::format("/{}/_apis/wit/workitems/{}?fields=System.Title,System.Description",
                                             percent_encode_into(key->organization), number),
                                 std::nullopt);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const json::Value* fields = reply->is_object() ? reply->find("fields") : nullptr;
  if (!fields || !fields->is_object()) return forge_fail(ForgeError(Error("work item without fields")));
  const json::Value* title = fields->find("System.Title");
  if (!title || !title->is_string()) return forge_fail(ForgeError(Error("work item without a title")));
  // The body starts empty and stays so when the description is absent or not a string, which leads
  // to the placeholder below. The description is HTML, so it goes through html_to_text first.
  ForgeIssueText out{title->as_string(), {}};
  if (const json::Value* description = fields->find("System.Description"); description && description->is_string())
    out.body = html_to_text(description->as_string());
  // The brief quotes a text either way, as for an issue without a body.
  if (out.body.empty()) out.body = kNoDescription;
  return out;
}

// The comment goes first, so an issue is not closed without its explanation. If the closing
// request then fails, the comment is already there, and a retry posts it again. For Azure DevOps
// only the comment is sent and the state of the work item is left alone.
ForgeResult<void> forge_comment_and_close_issue(FactoryForge& forge, std::string_view repository, std::string_view comment,
                                                std::uint64_t issue) {
  if (auto* g = std::get_if<FactoryGithub>(&forge)) {
    if (auto ok = check_repo_slug(repository); !ok) return ok;
    const std::string path = fmt::format("/repos/{}/issues/{}", repository, issue);
    if (auto sent = github_send(g->client, "POST", path + "/comments", object({member("body", json::Value(comment))}), false); !sent)
      return with_outer<void>(std::move(sent.error()), "could not comment on the issue");
    if (auto sent = github_send(g->client, "PATCH", path, object({member("state", json::Value("closed"))}), false); !sent)
      return with_outer<void>(std::move(sent.error()), "could not close the issue");
    forget_cached_github_responses(g->client, path);
    return {};
  }
  if (auto* l = std::get_if<FactoryGitlab>(&forge)) {
    auto p = gitlab_project(repository);
    if (!p) return std::unexpected(std::move(p.error()));
    const std::string path = fmt::format("/projects/{}/issues/{}", *p, issue);
    if (auto sent = gitlab_request(l->client, "POST", path + "/notes", object({member("body", json::Value(comment))})); !sent)
      return with_outer<void>(std::move(sent.error()), "could not comment on the issue");
    // GitLab takes an event to apply, "close", where GitHub takes the state to reach, "closed".
    if (auto sent = gitlab_request(l->client, "PUT", path, object({member("state_event", json::Value("close"))})); !sent)
      return with_outer<void>(std::move(sent.error()), "could not close the issue");
    return {};
  }
  auto& a = std::get<FactoryAzureDevops>(forge);
  auto key = split_azure_devops_repository(repository);
  if (!key) return forge_fail(ForgeError(std::move(key.error())));
  const std::string path = fmt::format("/{}/{}/_apis/wit/workItems/{}/comments?api-version=7.1-preview.4",
                                       percent_encode_into(key->organization), percent_encode_into(key->project), issue);
  if (auto sent = azure_devops_send(a.client, "POST", path, object({member("text", json::Value(comment))})); !sent)
    return with_outer<void>(std::move(sent.error()), "could not comment on the work item");
  return {};
}

// Restarts what failed for a commit and returns how many runs, pipelines or builds were restarted.
// Zero means that nothing was found to restart and is not an error. If one restart fails the call
// returns that error, though earlier ones in the loop have already been started.
ForgeResult<std::uint64_t> forge_rerun_failed_ci(FactoryForge& forge, std::string_view repository, std::string_view head_sha,
                                                 std::uint64_t number) {
  if (auto* g = std::get_if<FactoryGithub>(&forge)) {
    if (auto ok = check_repo_slug(repository); !ok) return std::unexpected(std::move(ok.error()));
    if (!is_commit_id(head_sha)) return forge_fail(ForgeError(Error(fmt::format("not a commit id: {}", head_sha))));
    auto runs = github_send(g->client, "GET", fmt::format("/repos/{}/actions/runs?head_sha={}&per_page=100", repository, head_sha),
                            std::nullopt, false);
    if (!runs) return std::unexpected(std::move(runs.error()));
    const json::Value* list = runs->is_object() ? runs->find("workflow_runs") : nullptr;
    if (!list || !list->is_array()) return forge_fail(ForgeError(Error("the workflow runs reply has no run list")));
    std::uint64_t started = 0;
    for (const auto& run : list->as_array()) {
      auto conclusion = string_member(run, "conclusion");
      auto id = unsigned_member(run, "id");
      // A run that is still going has a null conclusion, so string_member gives nullopt and the
      // run is skipped. Cancelled runs are left alone as well, since only these three conclusions
      // count as failed.
      if (!id || !conclusion || (*conclusion != "failure" && *conclusion != "timed_out" && *conclusion != "startup_failure")) continue;
      auto sent = github_send(g->client, "POST", fmt::format("/repos/{}/actions/runs/{}/rerun-failed-jobs", repository, *id),
                              std::nullopt, false);
      if (!sent) return with_outer<void>(std::move(sent.error()), fmt::format("could not re-run workflow run {}", *id));
      ++started;
    }
    return started;
  }
  if (auto* l = std::get_if<FactoryGitlab>(&forge)) {
    auto p = gitlab_project(repository);
    if (!p) return std::unexpected(std::move(p.error()));
    auto pipelines = commit_pipelines(l->client, repository, head_sha);
    if (!pipelines) return std::unexpected(std::move(pipelines.error()));
    // The newest pipeline is the one that judges the commit; retrying it retries its failed jobs.
    if (pipelines->empty() || pipelines->front().status != GitlabPipelineStatus::Failed) return std::uint64_t{0};
    // The list is known not to be empty here, because the test above returns zero both for an
    // empty list and for a newest pipeline that has not failed.
    const std::uint64_t id = pipelines->front().id;
    if (auto sent = gitlab_request(l->client, "POST", fmt::format("/projects/{}/pipelines/{}/retry", *p, id), std::nullopt); !sent)
      return with_outer<void>(std::move(sent.error()), fmt::format("could not retry pipeline {}", id));
    return std::uint64_t{1};
  }
  auto& a = std::get<FactoryAzureDevops>(forge);
  // Here the failed builds are looked up through the pull request, so number is needed as well as
  // the commit; the other two forges use the commit alone.
  auto ci = ado_pull_ci_state(a.client, repository, number, head_sha);
  if (!ci) return std::unexpected(std::move(ci.error()));
  auto key = split_azure_devops_repository(repository);
  if (!key) return forge_fail(ForgeError(std::move(key.error())));
  for (std::uint64_t build : ci->failed_build_ids) {
    // The retry is asked for in the query string, and the body is an empty JSON object.
    auto sent = azure_devops_send(a.client, "PATCH",
                                  fmt::format("/{}/{}/_apis/build/builds/{}?retry=true", percent_encode_into(key->organization),
                                              percent_encode_into(key->project), build),
                                  json::Value(json::Object{}));
    if (!sent) return with_outer<void>(std::move(sent.error()), fmt::format("could not retry build {}", build));
  }
  // Each listed build was retried by now, as a failure would have returned inside the loop, so the
  // size of the list is the number restarted.
  return static_cast<std::uint64_t>(ci->failed_build_ids.size());
}

}  // namespace wendro::forge
