/*
 * Turns Azure DevOps JSON replies into snapshot records. Small lookup helpers treat a missing,
 * null or wrongly typed member alike, as nothing, and the record parsers rest on them: each
 * gathers its required members first, gives up with nullopt if one is absent, then fills in the
 * rest. The list parsers run the matching element parser over the reply's "value" array, so one
 * odd element does not cost the whole list. Organisation and base address are passed in by the
 * caller and go into the keys and links. No state is kept between calls.
 */
#include "daemon/forge/azure_devops/api/readers.hpp"

#include <fmt/format.h>

#include "daemon/forge/azure_devops/api/item_readers.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

// Folds JSON null into "missing", so callers test one pointer instead of two cases. The is_object
// check comes first because `v` may be any JSON value, such as a string where an object was
// expected. The result points into `v` and lives no longer than it.
const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const json::Value* m = v.find(key);
  return m && !m->is_null() ? m : nullptr;
}

// Walks down one key at a time and stops at the first step that is missing, null or not an object.
// For {"project", "name"} a reply with "project": null ends after the first key, so no caller has
// to check the parents itself.
const json::Value* path(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &v;
  for (auto k : keys) {
    at = member(*at, k);
    if (!at) return nullptr;
  }
  return at;
}

std::optional<std::string> text_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* m = path(v, keys);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

// Takes only a number held as unsigned. An id sent as the string "12" counts as missing and is not
// converted.
std::optional<std::uint64_t> id_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* m = path(v, keys);
  if (!m || !m->is_unsigned()) return std::nullopt;
  return m->as_unsigned();
}

// True needs a JSON true; a missing member, null, 1 or "true" all read as false.
bool flag(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m && m->is_bool() && m->as_bool();
}

// Shared loop of the list parsers: `read` returns an optional, and an empty one drops the element
// while the others keep the reply's order. The result can therefore be shorter than the array.
template <class T, class F>
std::vector<T> read_values(const json::Value& reply, F read) {
  std::vector<T> out;
  for (const json::Value* item : ado_value_items(reply))
    if (auto one = read(*item)) out.push_back(std::move(*one));
  return out;
}

}  // namespace

std::optional<std::string> json_str(const json::Value& object, std::string_view key) { return text_at(object, {key}); }

// A date that does not parse gives the same nullopt as a missing one, so a parser that requires
// the date skips the whole element in both cases.
std::optional<Timestamp> ado_timestamp(const json::Value& object, std::string_view key) {
  auto text = json_str(object, key);
  if (!text) return std::nullopt;
  auto at = Timestamp::parse_rfc3339(*text);
  if (!at) return std::nullopt;
  return *at;
}

// Work item fields can carry a person as plain text or as an identity object, and both end up as
// one name. A number, array or null gives nothing, because json_str rejects a parent that is no
// object.
std::optional<std::string> ado_identity_name(const json::Value* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return value->as_string();
  return json_str(*value, "displayName");
}

// The pointers refer to elements inside `reply`, so it must outlive the returned vector. Elements
// are not checked here: a null element is passed on and rejected later by the element parser.
std::vector<const json::Value*> ado_value_items(const json::Value& reply) {
  std::vector<const json::Value*> out;
  const json::Value* list = member(reply, "value");
  if (!list || !list->is_array()) return out;
  for (const json::Value& item : list->as_array()) out.push_back(&item);
  return out;
}

std::vector<std::string> work_item_state_names(const json::Value& reply) {
  std::vector<std::string> out;
  for (const json::Value* state : ado_value_items(reply))
    if (auto name = json_str(*state, "name")) out.push_back(std::move(*name));
  return out;
}

// Each call shortens `rest` past the piece it took, including the pieces it skips, so calling
// until nullopt visits each tag once. With "a; ;b" the first call returns "a" and leaves " ;b";
// the second skips the blank piece and returns "b". The returned view points into the caller's
// text, which must stay alive.
std::optional<std::string_view> next_azure_devops_tag(std::string_view& rest) {
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    const auto piece = text::trim_space(rest.substr(0, semi));
    // Without a further ";" the rest is emptied completely. Adding 1 to npos would wrap to 0,
    // remove nothing and loop for ever.
    rest.remove_prefix(semi == std::string_view::npos ? rest.size() : semi + 1);
    if (!piece.empty()) return piece;
  }
  return std::nullopt;
}

// Turns "refs/heads/main" into "main"; other refs, such as "refs/pull/42/merge", come back whole.
std::string short_branch_name(std::string_view ref) {
  constexpr std::string_view prefix = "refs/heads/";
  if (ref.size() >= prefix.size() && ref.starts_with(prefix)) ref.remove_prefix(prefix.size());
  return std::string(ref);
}

std::string ado_web_url(std::string_view base_url, std::string_view s1, std::string_view s2, std::string_view s3,
                        std::string_view s4) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string out(base_url);
  // Segments are encoded one by one and joined with a literal "/", so the separators themselves
  // are not encoded.
  for (auto s : {s1, s2, s3, s4}) out += "/" + percent_encode_into(s);
  return out;
}

std::string ado_pull_request_url(std::string_view base_url, std::string_view org, std::string_view project,
                                 std::string_view repo, std::uint64_t id) {
  return ado_web_url(base_url, org, project, "_git", repo) + fmt::format("/pullrequest/{}", id);
}

std::string ado_build_url(std::string_view base_url, std::string_view org, std::string_view project, std::uint64_t id) {
  // The query is appended after the segments are encoded, which keeps its "?" and "=" literal.
  return ado_web_url(base_url, org, project, "_build", "results") + fmt::format("?buildId={}", id);
}

// Name, project name and id are required because the key is built from the first two, as
// "org/project/name", and the id identifies the repository in the record. A missing default branch
// leaves that field unset.
std::optional<AzureDevopsRepo> parse_ado_repository(const json::Value& v, std::string_view org) {
  auto name = json_str(v, "name");
  auto project = text_at(v, {"project", "name"});
  auto id = json_str(v, "id");
  if (!name || !project || !id) return std::nullopt;
  AzureDevopsRepo r;
  r.key = fmt::format("{}/{}/{}", org, *project, *name);
  r.id = *id;
  r.org = std::string(org);
  r.project = *project;
  r.name = *name;
  r.web_url = json_str(v, "webUrl").value_or("");
  if (auto b = json_str(v, "defaultBranch")) r.default_branch = short_branch_name(*b);
  r.disabled = flag(v, "isDisabled");
  return r;
}

std::vector<AzureDevopsRepo> parse_ado_repository_list(const json::Value& reply, std::string_view org) {
  return read_values<AzureDevopsRepo>(reply, [&](const json::Value& e) { return parse_ado_repository(e, org); });
}

// Needs repository, project, id and creation date. The first three also form the repository key
// and the link, so there is no useful default for them.
std::optional<AzureDevopsPull> parse_ado_pull_request(const json::Value& v, std::string_view org, std::string_view base_url) {
  auto repo = text_at(v, {"repository", "name"});
  auto project = text_at(v, {"repository", "project", "name"});
  auto id = id_at(v, {"pullRequestId"});
  if (!repo || !project || !id) return std::nullopt;
  auto created = ado_timestamp(v, "creationDate");
  if (!created) return std::nullopt;
  AzureDevopsPull p;
  p.repo = fmt::format("{}/{}/{}", org, *project, *repo);
  p.id = *id;
  p.title = json_str(v, "title").value_or("");
  p.author = text_at(v, {"createdBy", "displayName"}).value_or("Unknown");
  p.author_id = text_at(v, {"createdBy", "id"}).value_or("");
  p.draft = flag(v, "isDraft");
  p.created_at = *created;
  p.source_branch = short_branch_name(json_str(v, "sourceRefName").value_or(""));
  p.target_branch = short_branch_name(json_str(v, "targetRefName").value_or(""));
  p.source_commit = text_at(v, {"lastMergeSourceCommit", "commitId"});
  p.merge_status = json_str(v, "mergeStatus");
  if (const json::Value* labels = member(v, "labels"); labels && labels->is_array())
    for (const json::Value& l : labels->as_array()) {
      const json::Value* active = member(l, "active");
      // Only an explicit false drops the label; one without "active" is kept.
      if (active && active->is_bool() && !active->as_bool()) continue;
      if (auto name = json_str(l, "name")) p.labels.push_back(*name);
    }
  p.reviewers = read_reviewers(ado_array_member(v, "reviewers"));
  // Who set auto-complete does not matter here: a member that is present and not null means it is
  // on.
  p.auto_complete = member(v, "autoCompleteSetBy") != nullptr;
  p.web_url = ado_pull_request_url(base_url, org, *project, *repo, *id);
  return p;
}

std::vector<AzureDevopsPull> parse_ado_pull_request_list(const json::Value& reply, std::string_view org,
                                                         std::string_view base_url) {
  return read_values<AzureDevopsPull>(reply, [&](const json::Value& e) { return parse_ado_pull_request(e, org, base_url); });
}

std::optional<AzureDevopsBuild> parse_ado_build(const json::Value& v, std::string_view org, std::string_view base_url) {
  auto project = text_at(v, {"project", "name"});
  auto id = id_at(v, {"id"});
  // "definition" only has to be present. Even a null one passes, and then the definition id
  // becomes 0 and its name empty.
  if (!project || !id || !v.is_object() || !v.find("definition")) return std::nullopt;
  auto queued = ado_timestamp(v, "queueTime");
  if (!queued) return std::nullopt;
  AzureDevopsBuild b;
  b.project = fmt::format("{}/{}", org, *project);
  // `b.repo` is filled only for the type "TfsGit"; for other types, or none, it stays unset, since
  // the name would not fit the org/project/name key.
  if (text_at(v, {"repository", "type"}) == "TfsGit")
    if (auto name = text_at(v, {"repository", "name"})) b.repo = fmt::format("{}/{}/{}", org, *project, *name);
  b.id = *id;
  b.build_number = json_str(v, "buildNumber").value_or("");
  b.definition_id = id_at(v, {"definition", "id"}).value_or(0);
  b.definition_name = text_at(v, {"definition", "name"}).value_or("");
  b.status = json_str(v, "status").value_or("notStarted");
  b.result = json_str(v, "result");
  // The text "none" is turned into an unset result, so callers have a single way to see that there
  // is no result.
  if (b.result == "none") b.result.reset();
  b.source_branch = json_str(v, "sourceBranch").value_or("");
  b.source_version = json_str(v, "sourceVersion");
  b.reason = json_str(v, "reason").value_or("manual");
  b.requested_for = text_at(v, {"requestedFor", "displayName"});
  b.requested_for_id = text_at(v, {"requestedFor", "id"});
  // The pull request a build ran for: "refs/pull/{n}/merge".
  constexpr std::string_view pull_prefix = "refs/pull/";
  // From "refs/pull/42/merge" the prefix is cut, then everything from the next "/", which leaves
  // "42". The source branch itself keeps its full ref.
  if (b.source_branch.size() >= pull_prefix.size() && b.source_branch.starts_with(pull_prefix)) {
    std::string_view rest = std::string_view(b.source_branch).substr(pull_prefix.size());
    rest = rest.substr(0, rest.find('/'));
    std::uint64_t n = 0;
    // Nineteen digits at most stay below the 64-bit limit of about 1.8e19, so an accepted number
    // cannot overflow. The loop goes on after a bad character or with longer text, but then `ok`
    // is false and the value of `n` is not used.
    bool ok = !rest.empty() && rest.size() <= 19;
    for (char c : rest) {
      if (c < '0' || c > '9') ok = false;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (ok) b.pull_id = n;
  }
  b.queued_at = *queued;
  b.started_at = ado_timestamp(v, "startTime");
  b.finished_at = ado_timestamp(v, "finishTime");
  // The link sent in the reply wins; the one built from the base address is the fallback.
  b.web_url = text_at(v, {"_links", "web", "href"}).value_or(ado_build_url(base_url, org, *project, *id));
  return b;
}

std::vector<AzureDevopsBuild> parse_ado_build_list(const json::Value& reply, std::string_view org, std::string_view base_url) {
  return read_values<AzureDevopsBuild>(reply, [&](const json::Value& e) { return parse_ado_build(e, org, base_url); });
}

// Most values sit under "fields" with dotted names. Those names are single keys, not paths, so
// they are looked up whole in `fields`. Project and both dates are required, as is the id beside
// "fields".
std::optional<AzureDevopsWorkItem> parse_ado_work_item(const json::Value& v, std::string_view org, std::string_view base_url) {
  auto id = id_at(v, {"id"});
  const json::Value* fields = member(v, "fields");
  if (!id || !fields) return std::nullopt;
  auto project = json_str(*fields, "System.TeamProject");
  auto created = ado_timestamp(*fields, "System.CreatedDate");
  auto changed = ado_timestamp(*fields, "System.ChangedDate");
  if (!project || !created || !changed) return std::nullopt;
  AzureDevopsWorkItem w;
  w.org = std::string(org);
  w.project = *project;
  w.id = *id;
  w.title = json_str(*fields, "System.Title").value_or("");
  w.work_item_type = json_str(*fields, "System.WorkItemType").value_or("Work Item");
  w.state = json_str(*fields, "System.State").value_or("");
  w.assigned_to = ado_identity_name(member(*fields, "System.AssignedTo"));
  // A priority too large for 32 bits is left unset, because the cast would otherwise cut it down
  // to a different number.
  if (auto p = id_at(*fields, {"Microsoft.VSTS.Common.Priority"}); p && *p <= UINT32_MAX) w.priority = static_cast<std::uint32_t>(*p);
  if (auto tags = json_str(*fields, "System.Tags")) {
    // The views returned by the tag reader point into `tags`, so each one is copied into the
    // record before `tags` goes out of scope.
    std::string_view rest = *tags;
    while (auto tag = next_azure_devops_tag(rest)) w.tags.emplace_back(*tag);
  }
  w.iteration_path = json_str(*fields, "System.IterationPath");
  w.parent_id = id_at(*fields, {"System.Parent"});
  // The number may be held as float, unsigned or signed, for example 2.5 or 3, and each kind has
  // its own accessor. A value of another type leaves the field unset.
  if (const json::Value* r = member(*fields, "Microsoft.VSTS.Scheduling.RemainingWork")) {
    if (r->is_float()) w.remaining_work = r->as_float();
    if (r->is_unsigned()) w.remaining_work = static_cast<double>(r->as_unsigned());
    if (r->is_signed()) w.remaining_work = static_cast<double>(r->as_signed());
  }
  w.created_at = *created;
  w.changed_at = *changed;
  w.web_url = ado_web_url(base_url, org, *project, "_workitems", "edit") + fmt::format("/{}", *id);
  return w;
}

std::vector<AzureDevopsWorkItem> parse_ado_work_item_list(const json::Value& reply, std::string_view org,
                                                          std::string_view base_url) {
  return read_values<AzureDevopsWorkItem>(reply, [&](const json::Value& e) { return parse_ado_work_item(e, org, base_url); });
}

std::vector<std::uint64_t> parse_ado_wiql_ids(const json::Value& reply, std::size_t limit) {
  std::vector<std::uint64_t> out;
  const json::Value* items = member(reply, "workItems");
  if (!items || !items->is_array()) return out;
  for (const json::Value& item : items->as_array()) {
    // Checked before reading, so a limit of 0 gives an empty list. Elements without a usable id do
    // not count towards the limit.
    if (out.size() >= limit) break;
    if (auto id = id_at(item, {"id"})) out.push_back(*id);
  }
  return out;
}

}  // namespace wendro::forge
