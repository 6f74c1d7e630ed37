/*
 * Turns parsed GitLab JSON into typed records or an error that names the member at fault. Small
 * field readers check presence and type, WENDRO_READ chains them by leaving the enclosing function
 * or lambda at the first error, and read_list applies one record reader to a whole array. Status
 * and state words are mapped to enums on the way, and the two functions at the end pick from
 * records already read. No state is kept between calls.
 */
#include "daemon/forge/gitlab/records.hpp"

#include <fmt/format.h>

namespace wendro::forge {
namespace {

// A missing member, an explicit null and a value that is no object all give nullptr, so {"sha":
// null} reads the same as {}. The field readers below rely on this and need no null check of their
// own.
const json::Value* member(const json::Value& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  const json::Value* m = v.find(name);
  return m && !m->is_null() ? m : nullptr;
}

Error missing(std::string_view name) { return Error::format("GitLab returned no {}", name); }

// Absence and a wrong type give different errors: without "title" the text is "GitLab returned no
// title", with "title": 12 it is "GitLab field title is not a string". An empty string is
// accepted.
Result<std::string> required_string_field(const json::Value& v, std::string_view name) {
  const json::Value* m = member(v, name);
  if (!m) return std::unexpected(missing(name));
  if (!m->is_string()) return failf("GitLab field {} is not a string", name);
  return m->as_string();
}

// Optional covers absence and null, not a wrong type, which is still an error. An empty string
// comes back as a value, so a caller that wants it treated as none must do that itself.
Result<std::optional<std::string>> optional_string_field(const json::Value& v, std::string_view name) {
  const json::Value* m = member(v, name);
  if (!m) return std::optional<std::string>();
  if (!m->is_string()) return failf("GitLab field {} is not a string", name);
  return std::optional<std::string>(m->as_string());
}

// The number must be held as an unsigned integer; a quoted "7" is refused rather than converted.
Result<std::uint64_t> required_count_field(const json::Value& v, std::string_view name) {
  const json::Value* m = member(v, name);
  if (!m) return std::unexpected(missing(name));
  if (!m->is_unsigned()) return failf("GitLab field {} is not a number", name);
  return m->as_unsigned();
}

// A wrong type is reported as absence here, unlike in the string and count readers: "archived":
// "yes" gives "GitLab returned no archived".
Result<bool> required_bool_field(const json::Value& v, std::string_view name) {
  const json::Value* m = member(v, name);
  if (!m || !m->is_bool()) return std::unexpected(missing(name));
  return m->as_bool();
}

// An empty string is not taken as none; it goes to the parser like other text. When parsing fails,
// the raw text is put into the error so that the log shows what was sent.
Result<std::optional<Timestamp>> optional_timestamp_field(const json::Value& v, std::string_view name) {
  auto text = optional_string_field(v, name);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<Timestamp>();
  auto at = Timestamp::parse_rfc3339(**text);
  if (!at) return std::unexpected(std::move(at.error()).context(fmt::format("GitLab field {} is not a timestamp: {}", name, **text)));
  return std::optional<Timestamp>(*at);
}

// Escapes quotes and backslashes, so that the end of an unknown word stays clear in an error: a"b
// is shown as "a\"b". Other characters pass through unchanged.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// `read` may return a Result of T or of optional<T>; the type is tested at compile time. With the
// optional form, an empty value drops the item without an error. One failing item fails the whole
// list, and the items read before it are discarded.
template <class T, class Read>
Result<std::vector<T>> read_list(const json::Value& value, std::string_view label, Read read) {
  if (!value.is_array()) return failf("GitLab {} is not a list", label);
  std::vector<T> out;
  for (const json::Value& item : value.as_array()) {
    auto one = read(item);
    if (!one) return std::unexpected(std::move(one.error()));
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*one)>, std::optional<T>>) {
      if (*one) out.push_back(std::move(**one));
    } else {
      out.push_back(std::move(*one));
    }
  }
  return out;
}

// Reads each member in turn into its field; the first failure is the result.
#define WENDRO_READ(target, call)                             \
  do {                                                        \
    auto r_ = (call);                                         \
    if (!r_) return std::unexpected(std::move(r_.error()));   \
    target = std::move(*r_);                                  \
  } while (0)

}  // namespace

// The match is exact and case-sensitive. An unlisted word is an error, not a default, and through
// read_gitlab_pipeline_list it fails the whole list, so a new GitLab status has to be added here.
Result<GitlabPipelineStatus> gitlab_pipeline_status_from_text(std::string_view t) {
  using S = GitlabPipelineStatus;
  if (t == "created" || t == "pending" || t == "preparing" || t == "scheduled" || t == "waiting_for_resource") return S::Pending;
  if (t == "running") return S::Running;
  if (t == "success") return S::Success;
  if (t == "failed") return S::Failed;
  if (t == "canceled" || t == "canceling") return S::Canceled;
  // A pipeline waiting for a manual start counts as skipped, not pending.
  if (t == "skipped" || t == "manual") return S::Skipped;
  return fail("unknown GitLab pipeline status " + quote_text(t));
}

Result<GitlabMergeRequestState> gitlab_merge_request_state_from_text(std::string_view t) {
  // A locked merge request counts as open, so select_open_merge_request can return it.
  if (t == "opened" || t == "locked") return GitlabMergeRequestState::open;
  if (t == "merged") return GitlabMergeRequestState::merged;
  if (t == "closed") return GitlabMergeRequestState::closed;
  return fail("unknown GitLab merge request state " + quote_text(t));
}

Result<GitlabPipeline> read_gitlab_pipeline(const json::Value& v) {
  GitlabPipeline p;
  WENDRO_READ(p.id, required_count_field(v, "id"));
  std::string status;
  WENDRO_READ(status, required_string_field(v, "status"));
  WENDRO_READ(p.status, gitlab_pipeline_status_from_text(status));
  WENDRO_READ(p.ref, required_string_field(v, "ref"));
  WENDRO_READ(p.sha, required_string_field(v, "sha"));
  WENDRO_READ(p.source, optional_string_field(v, "source"));
  WENDRO_READ(p.web_url, required_string_field(v, "web_url"));
  return p;
}

Result<std::vector<GitlabPipeline>> read_gitlab_pipeline_list(const json::Value& value) {
  return read_list<GitlabPipeline>(value, "pipeline list", read_gitlab_pipeline);
}

Result<std::vector<GitlabFailedJob>> read_gitlab_failed_jobs(const json::Value& value) {
  // The filter runs before the other members are read, so a job that is left out may lack a name
  // or stage without failing the list. "status" is required of each job, and "allow_failure" of
  // each failed one.
  return read_list<GitlabFailedJob>(value, "job list", [](const json::Value& v) -> Result<std::optional<GitlabFailedJob>> {
    std::string status;
    WENDRO_READ(status, required_string_field(v, "status"));
    if (status != "failed") return std::optional<GitlabFailedJob>();
    bool allowed = false;
    WENDRO_READ(allowed, required_bool_field(v, "allow_failure"));
    if (allowed) return std::optional<GitlabFailedJob>();
    GitlabFailedJob job;
    WENDRO_READ(job.id, required_count_field(v, "id"));
    WENDRO_READ(job.name, required_string_field(v, "name"));
    WENDRO_READ(job.stage, required_string_field(v, "stage"));
    WENDRO_READ(job.failure_reason, optional_string_field(v, "failure_reason"));
    WENDRO_READ(job.web_url, required_string_field(v, "web_url"));
    return std::optional<GitlabFailedJob>(std::move(job));
  });
}

Result<GitlabMergeRequestDetail> parse_gitlab_merge_request(const json::Value& v) {
  GitlabMergeRequestDetail mr;
  // Read outside the lambda because the error context below needs the number. A failure here is
  // returned without that context.
  WENDRO_READ(mr.iid, required_count_field(v, "iid"));
  // WENDRO_READ returns from the function around it. Inside this lambda it ends only the lambda,
  // which lets the code below add the merge request to the error: a missing title in number 12 is
  // reported with "GitLab merge request !12".
  auto rest = [&]() -> Result<void> {
    WENDRO_READ(mr.title, required_string_field(v, "title"));
    WENDRO_READ(mr.source_branch, required_string_field(v, "source_branch"));
    WENDRO_READ(mr.target_branch, required_string_field(v, "target_branch"));
    WENDRO_READ(mr.source_project_id, required_count_field(v, "source_project_id"));
    WENDRO_READ(mr.target_project_id, required_count_field(v, "target_project_id"));
    std::string state;
    WENDRO_READ(state, required_string_field(v, "state"));
    WENDRO_READ(mr.state, gitlab_merge_request_state_from_text(state));
    WENDRO_READ(mr.sha, optional_string_field(v, "sha"));
    WENDRO_READ(mr.merge_commit_sha, optional_string_field(v, "merge_commit_sha"));
    WENDRO_READ(mr.squash_commit_sha, optional_string_field(v, "squash_commit_sha"));
    WENDRO_READ(mr.merged_at, optional_timestamp_field(v, "merged_at"));
    // Lenient on purpose of the type: absent, null or not a boolean all read as no conflicts, so
    // false does not prove that GitLab checked.
    const json::Value* conflicts = member(v, "has_conflicts");
    mr.has_conflicts = conflicts && conflicts->is_bool() && conflicts->as_bool();
    WENDRO_READ(mr.web_url, required_string_field(v, "web_url"));
    return {};
  }();
  if (!rest) return std::unexpected(std::move(rest.error()).context(fmt::format("GitLab merge request !{}", mr.iid)));
  return mr;
}

Result<std::vector<GitlabMergeRequestDetail>> read_gitlab_merge_request_details(const json::Value& value) {
  return read_list<GitlabMergeRequestDetail>(value, "merge request list", parse_gitlab_merge_request);
}

namespace {

Result<GitlabProjectEntry> read_project(const json::Value& v) {
  GitlabProjectEntry p;
  WENDRO_READ(p.id, required_count_field(v, "id"));
  WENDRO_READ(p.path_with_namespace, required_string_field(v, "path_with_namespace"));
  WENDRO_READ(p.default_branch, optional_string_field(v, "default_branch"));
  // Missing, null and "" all end as none, so users of the record have one case to test.
  if (p.default_branch && p.default_branch->empty()) p.default_branch.reset();
  WENDRO_READ(p.web_url, required_string_field(v, "web_url"));
  WENDRO_READ(p.archived, required_bool_field(v, "archived"));
  return p;
}

// Both paths are required for added and deleted files too; the three flags tell which kind of
// change it is.
Result<GitlabDiffEntry> read_diff_entry(const json::Value& v) {
  GitlabDiffEntry d;
  WENDRO_READ(d.old_path, required_string_field(v, "old_path"));
  WENDRO_READ(d.new_path, required_string_field(v, "new_path"));
  WENDRO_READ(d.new_file, required_bool_field(v, "new_file"));
  WENDRO_READ(d.renamed_file, required_bool_field(v, "renamed_file"));
  WENDRO_READ(d.deleted_file, required_bool_field(v, "deleted_file"));
  return d;
}

// Builds on the optional reader: absence becomes the "GitLab returned no" error, while unreadable
// text keeps the parse error.
Result<Timestamp> required_timestamp_field(const json::Value& v, std::string_view name) {
  auto at = optional_timestamp_field(v, name);
  if (!at) return std::unexpected(std::move(at.error()));
  if (!*at) return std::unexpected(missing(name));
  return **at;
}

}  // namespace

Result<std::vector<GitlabProjectEntry>> read_gitlab_project_entries(const json::Value& value) {
  return read_list<GitlabProjectEntry>(value, "project list", read_project);
}

Result<std::vector<GitlabProjectEntry>> read_gitlab_project_list(const json::Value& value) {
  return read_gitlab_project_entries(value);
}

Result<std::vector<GitlabDiffEntry>> read_gitlab_diff_entries(const json::Value& value) {
  return read_list<GitlabDiffEntry>(value, "merge request diff list", read_diff_entry);
}

Result<GitlabMergeRequestSummary> read_gitlab_merge_request_summary(const json::Value& v) {
  GitlabMergeRequestSummary mr;
  WENDRO_READ(mr.iid, required_count_field(v, "iid"));
  // A lambda for the same reason as in parse_gitlab_merge_request: its errors get the merge
  // request number added below.
  auto rest = [&]() -> Result<void> {
    // Tests for the key itself, which also keeps the dereference on the next line valid. A missing
    // author is reported as "author"; "author": null passes this test and is then reported as a
    // missing "username".
    if (!v.is_object() || !v.find("author")) return std::unexpected(missing("author"));
    WENDRO_READ(mr.author, required_string_field(*v.find("author"), "username"));
    // "draft" when present decides alone; older servers send only "work_in_progress".
    const json::Value* draft = v.find("draft");
    // Uses find and not member, so a null "draft" still counts as present: {"draft": null,
    // "work_in_progress": true} reads as not a draft.
    if (!draft) draft = v.find("work_in_progress");
    mr.draft = draft && draft->is_bool() && draft->as_bool();
    WENDRO_READ(mr.project_id, required_count_field(v, "project_id"));
    // Without a "references" object the project reference stays none; a "full" that is not a
    // string is an error. The macro's do/while makes it a single statement, as this if without
    // braces needs.
    if (const json::Value* refs = member(v, "references")) WENDRO_READ(mr.project_reference, optional_string_field(*refs, "full"));
    WENDRO_READ(mr.title, required_string_field(v, "title"));
    WENDRO_READ(mr.source_branch, required_string_field(v, "source_branch"));
    WENDRO_READ(mr.target_branch, required_string_field(v, "target_branch"));
    WENDRO_READ(mr.sha, optional_string_field(v, "sha"));
    WENDRO_READ(mr.web_url, required_string_field(v, "web_url"));
    WENDRO_READ(mr.created_at, required_timestamp_field(v, "created_at"));
    WENDRO_READ(mr.updated_at, required_timestamp_field(v, "updated_at"));
    return {};
  }();
  if (!rest) return std::unexpected(std::move(rest.error()).context(fmt::format("GitLab merge request !{}", mr.iid)));
  return mr;
}

Result<std::vector<GitlabMergeRequestSummary>> read_gitlab_merge_request_summaries(const json::Value& value) {
  return read_list<GitlabMergeRequestSummary>(value, "merge request list", read_gitlab_merge_request_summary);
}

// Expects the namespace object itself, not a list. Kinds other than these two are an error, so a
// caller never has to handle a third.
Result<GitlabNamespaceKind> gitlab_namespace_kind(const json::Value& value) {
  std::string kind;
  WENDRO_READ(kind, required_string_field(value, "kind"));
  if (kind == "group") return GitlabNamespaceKind::group;
  if (kind == "user") return GitlabNamespaceKind::user;
  return fail("unknown GitLab namespace kind " + quote_text(kind));
}

Result<GitlabUser> parse_gitlab_user(const json::Value& v) {
  GitlabUser user;
  WENDRO_READ(user.id, required_count_field(v, "id"));
  WENDRO_READ(user.username, required_string_field(v, "username"));
  WENDRO_READ(user.name, required_string_field(v, "name"));
  return user;
}

// The list is taken by value so that the match can be moved out of it. Equal project ids rule out
// forks: for the same branch name, a request from project 9 into 7 is passed over and one from 7
// into 7 is returned. Among several matches the order of the list decides.
std::optional<GitlabMergeRequestDetail> select_open_merge_request(std::vector<GitlabMergeRequestDetail> list,
                                                                  std::string_view branch) {
  for (auto& mr : list)
    if (mr.state == GitlabMergeRequestState::open && mr.source_branch == branch && mr.source_project_id == mr.target_project_id)
      return std::move(mr);
  return std::nullopt;
}

// Goes by id and not by position, so the list may come in any order. With ids 5, 9, 9 the last one
// wins, because >= lets a later equal replace the earlier. An empty list gives none, which differs
// from every status a pipeline can have.
std::optional<GitlabPipelineStatus> newest_pipeline_status(const std::vector<GitlabPipeline>& pipelines) {
  const GitlabPipeline* newest = nullptr;
  for (const auto& p : pipelines)
    if (!newest || p.id >= newest->id) newest = &p;
  if (!newest) return std::nullopt;
  return newest->status;
}

}  // namespace wendro::forge
