/*
 * Turns parsed JSON arrays from Azure DevOps replies into typed records; it sends no request and
 * changes no shared state. A reader loops over its array, looks up the members its record cannot
 * do without, and moves on to the next element when one is unusable. What remains gets a default
 * text, zero or an empty optional. Small lookup helpers treat absent, null and wrongly typed
 * members alike, which is why the readers need no error path. Pull request threads build their
 * comments through parse_ado_comment, and work item types build their states through
 * read_work_item_states.
 */
#include "daemon/forge/azure_devops/api/item_readers.hpp"

#include <set>

#include <fmt/format.h>

#include "daemon/forge/azure_devops/api/readers.hpp"
#include "daemon/forge/azure_devops/boards/activity.hpp"
#include "daemon/forge/azure_devops/boards/history.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {
namespace {

// Limits for one timeline record: it keeps at most 5 issue messages, each passed through
// first_chars with a limit of 500.
constexpr std::size_t kTimelineIssues = 5;
constexpr std::size_t kTimelineIssueChars = 500;

// A member that is present and not null.
const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const json::Value* m = v.find(key);
  return m && !m->is_null() ? m : nullptr;
}

// Two lookups in a row. A first step that is absent, null or not an object ends the search with
// nullptr, so callers need no check in between.
const json::Value* member_at(const json::Value& v, std::string_view a, std::string_view b) {
  const json::Value* first = member(v, a);
  return first ? member(*first, b) : nullptr;
}

// Gives a text only when the value really is a JSON string; a number at the same place is not
// converted but counts as missing.
std::optional<std::string> text_at(const json::Value& v, std::string_view a, std::string_view b) {
  const json::Value* m = member_at(v, a, b);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

// Only the JSON value true passes. An absent member, the text "true" and the number 1 all read as
// false.
bool is_true(const json::Value* v) { return v && v->is_bool() && v->as_bool(); }
bool is_true(const json::Value& v, std::string_view key) { return is_true(member(v, key)); }

// A non-negative JSON integer.
std::optional<std::uint64_t> count_of(const json::Value* v) {
  // Signed and unsigned integers are separate kinds in the JSON value, so both are tried. A
  // negative number is refused before the cast, which would otherwise wrap it to a huge count.
  if (!v) return std::nullopt;
  if (v->is_unsigned()) return v->as_unsigned();
  if (v->is_signed() && v->as_signed() >= 0) return static_cast<std::uint64_t>(v->as_signed());
  return std::nullopt;
}
std::optional<std::uint64_t> count_of(const json::Value& v, std::string_view key) { return count_of(member(v, key)); }

// Strips every leading slash, not just one: "//src/a.cpp" becomes "src/a.cpp".
std::string without_leading_slashes(std::string_view p) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return std::string(p);
}

// A path made of slashes alone comes back as a present but empty string; only a missing or
// non-text member gives nullopt.
std::optional<std::string> path_of(const json::Value& v, std::string_view key) {
  auto text = json_str(v, key);
  if (!text) return std::nullopt;
  return without_leading_slashes(*text);
}

// The id decides first. The unique name is compared only when the id did not match and the
// identity carries an account name, so an identity without one is matched by id alone.
bool mine(const json::Value& update, const AzureDevopsIdentity& user) {
  const json::Value* by = member(update, "revisedBy");
  if (!by) return false;
  const auto id = json_str(*by, "id");
  if (id && text::iequals_ascii(*id, user.user_id)) return true;
  const auto unique = json_str(*by, "uniqueName");
  return user.account && unique && text::iequals_ascii(*unique, *user.account);
}

// The one line an update of the user's comes to; none when it changed nothing worth a line.
std::optional<std::string> change_summary(const json::Value& update, const json::Value& fields) {
  // The first kind of change that applies wins: state, then comment, then edited fields and links.
  // A state entry therefore hides a comment in the same update, and one without a readable new
  // value ends the summary here instead of falling through.
  if (const json::Value* state = member(fields, "System.State")) {
    // A state entry without a text new value is not a change anyone could read.
    auto now = json_str(*state, "newValue");
    if (!now) return std::nullopt;
    auto old = json_str(*state, "oldValue");
    // With "Active" before and "Closed" after, the line is "State: Active -> Closed". Without an
    // old value the item is taken as new, giving for example "Created as New".
    return old ? fmt::format("State: {} -> {}", *old, *now) : "Created as " + *now;
  }
  // A history text of nothing but white space is not a comment, and the update goes on to be
  // judged by its fields.
  if (auto comment = text_at(fields, "System.History", "newValue"); comment && !text::trim_unicode_space(*comment).empty())
    return std::string("Comment");
  std::set<std::string> labels;  // byte order, each once
  // Several fields may map to one label; the set folds them together and also fixes the order of
  // the final list, whatever order the reply used.
  if (fields.is_object())
    for (const auto& m : fields.as_object())
      if (ado_activity_field_shown(m.key)) labels.insert(ado_field_label(m.key));
  // Only added relations are looked for, so an update that merely removes links gets no "Links"
  // label from here.
  if (const json::Value* relations = member(update, "relations"); relations && relations->is_object() && relations->find("added"))
    labels.insert("Links");
  if (labels.empty()) return std::nullopt;
  std::string list;
  // The separator goes in front of each label but the first: the labels "Links" and "Title" give
  // "Edited Links, Title".
  for (const auto& l : labels) list += (list.empty() ? "" : ", ") + l;
  return "Edited " + list;
}

// Votes are read as ranges, not exact codes: 10 and up is approved, 1 to 9 approved with
// suggestions, 0 no vote, -1 to -9 waiting for the author, -10 and down rejected. A 7 thus counts
// as approved with suggestions.
std::optional<AzureDevopsVote> vote_of(const json::Value* v) {
  if (!v) return std::nullopt;
  std::int64_t n = 0;
  // The cap comes before the cast: an unsigned value beyond the signed range could turn negative
  // and read as a rejection. 1000 is already above the highest threshold, so capping never changes
  // the outcome.
  if (v->is_unsigned())
    n = static_cast<std::int64_t>(std::min<std::uint64_t>(v->as_unsigned(), 1000));
  else if (v->is_signed())
    n = v->as_signed();
  else
    return std::nullopt;
  if (n >= 10) return AzureDevopsVote::Approved;
  if (n >= 1) return AzureDevopsVote::ApprovedWithSuggestions;
  if (n <= -10) return AzureDevopsVote::Rejected;
  if (n <= -1) return AzureDevopsVote::WaitingForAuthor;
  return AzureDevopsVote::NoVote;
}

// The match is exact, including case. Any other text gives nullopt, which makes
// read_work_item_states drop the state.
std::optional<AzureDevopsStateCategory> category_of(std::string_view text) {
  if (text == "Proposed") return AzureDevopsStateCategory::Proposed;
  if (text == "InProgress") return AzureDevopsStateCategory::InProgress;
  if (text == "Resolved") return AzureDevopsStateCategory::Resolved;
  if (text == "Completed") return AzureDevopsStateCategory::Completed;
  if (text == "Removed") return AzureDevopsStateCategory::Removed;
  return std::nullopt;
}

// A decimal number of 64 bits at most: digits with an optional leading "+".
std::optional<std::uint64_t> decimal_id(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  // A lone "+" has become empty by now and is refused like an empty text, rather than read as 0.
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. For
    // 18446744073709551615 the last step has n = 1844674407370955161 and a limit of exactly that,
    // so it passes; with a final digit of 6 the limit is one lower and the text is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

const json::Array& ado_array_member(const json::Value& object, std::string_view key) {
  // A static empty array lets the function return a reference even when nothing is found. An array
  // that is found belongs to `object`, so the caller must keep that value alive while using the
  // result.
  static const json::Array none;
  const json::Value* m = member(object, key);
  return m && m->is_array() ? m->as_array() : none;
}

std::optional<AzureDevopsComment> parse_ado_comment(const json::Value& e, std::string_view content_key,
                                                    std::string_view author_key, std::string_view time_key) {
  if (is_true(e, "isDeleted")) return std::nullopt;
  auto id = count_of(e, "id");
  auto at = ado_timestamp(e, time_key);
  // Id and time have no sensible default, so a comment lacking either is dropped. Author, content
  // and type do have one: "Unknown", an empty text and "text".
  if (!id || !at) return std::nullopt;
  AzureDevopsComment c;
  c.id = *id;
  c.author = text_at(e, author_key, "displayName").value_or("Unknown");
  c.content = json_str(e, content_key).value_or("");
  c.published_at = *at;
  c.comment_type = json_str(e, "commentType").value_or("text");
  return c;
}

std::vector<AzureDevopsWorkItemChange> read_work_item_changes(const json::Array& updates, const AzureDevopsIdentity& user,
                                                              Timestamp from, Timestamp to) {
  std::vector<AzureDevopsWorkItemChange> out;
  for (const json::Value& u : updates) {
    if (!mine(u, user)) continue;
    // The time of an update is the new value of its own System.ChangedDate field. An update
    // without fields can have no time and is skipped below, which is what makes the later
    // `*fields` valid.
    const json::Value* fields = member(u, "fields");
    const json::Value* changed = fields ? member(*fields, "System.ChangedDate") : nullptr;
    auto at = changed ? ado_timestamp(*changed, "newValue") : std::nullopt;
    // The window is half open: a change at exactly `from` is kept and one at exactly `to` is not,
    // so two adjoining windows never both report the same change.
    if (!at || *at < from || !(*at < to)) continue;
    if (auto summary = change_summary(u, *fields)) out.push_back(AzureDevopsWorkItemChange{*at, std::move(*summary)});
  }
  return out;
}

std::vector<AzureDevopsThread> read_pr_threads(const json::Array& threads) {
  std::vector<AzureDevopsThread> out;
  for (const json::Value& t : threads) {
    if (is_true(t, "isDeleted")) continue;
    const json::Value* comments = member(t, "comments");
    if (!comments || !comments->is_array()) continue;
    AzureDevopsThread thread;
    for (const json::Value& c : comments->as_array())
      if (auto one = parse_ado_comment(c, "content", "author", "publishedDate")) thread.comments.push_back(std::move(*one));
    auto id = count_of(t, "id");
    // This test has to follow the comment loop: a thread whose comments are all deleted or
    // unusable has a non-empty array in the reply but nothing to show.
    if (thread.comments.empty() || !id) continue;
    thread.id = *id;
    thread.status = json_str(t, "status");
    // "unknown" is stored as no status, so readers of the record have one case to handle instead
    // of two.
    if (thread.status == "unknown") thread.status.reset();
    // A thread without this context, such as one about the pull request as a whole, keeps both
    // file path and line empty.
    if (const json::Value* context = member(t, "threadContext")) {
      thread.file_path = path_of(*context, "filePath");
      // The right side is preferred, and the left side is used only if the right start is absent
      // altogether. A right start without a usable line number leaves the line empty.
      const json::Value* start = member(*context, "rightFileStart");
      if (!start) start = member(*context, "leftFileStart");
      if (start) thread.line = count_of(*start, "line");
    }
    out.push_back(std::move(thread));
  }
  return out;
}

std::vector<PolicyEvaluation> read_policy_evaluations(const json::Array& evaluations, std::string_view base_url,
                                                      std::string_view org, std::string_view project) {
  std::vector<PolicyEvaluation> out;
  for (const json::Value& e : evaluations) {
    const json::Value* configuration = member(e, "configuration");
    if (!configuration) continue;
    // Only an explicit false skips the evaluation; a configuration that says nothing about
    // isEnabled, or holds another type there, counts as enabled.
    if (const json::Value* enabled = member(*configuration, "isEnabled"); enabled && enabled->is_bool() && !enabled->as_bool()) continue;
    auto evaluation_id = json_str(e, "evaluationId");
    if (!evaluation_id) continue;
    PolicyEvaluation ev;
    ev.evaluation_id = std::move(*evaluation_id);
    const json::Value* context = member(e, "context");
    if (context) ev.policy.build_id = count_of(*context, "buildId");
    // The name is taken from the first source that has one: the settings, the build definition in
    // the context, the policy type, and at last the fixed word "Policy".
    std::optional<std::string> name = text_at(*configuration, "settings", "displayName");
    if (!name && context) name = json_str(*context, "buildDefinitionName");
    // Read even when a name was already found, because the type also helps decide below whether
    // this is a build policy.
    const auto type_name = text_at(*configuration, "type", "displayName");
    if (!name) name = type_name;
    ev.policy.name = name.value_or("Policy");
    ev.policy.status = json_str(e, "status").value_or("queued");
    ev.policy.is_blocking = is_true(*configuration, "isBlocking");
    if (ev.policy.build_id) ev.policy.web_url = ado_build_url(base_url, org, project, *ev.policy.build_id);
    // A build id is enough by itself. The type covers build policies that have no build yet; an
    // absent type name compares unequal to "Build".
    ev.build_policy = ev.policy.build_id.has_value() || type_name == "Build";
    const bool failed = ev.policy.status == "broken" || ev.policy.status == "rejected";
    // Expiry counts whatever the status says: an "approved" build policy with isExpired true needs
    // attention, while a "rejected" policy that is not a build never does.
    ev.needs_attention = ev.build_policy && (failed || is_true(context ? member(*context, "isExpired") : nullptr));
    out.push_back(std::move(ev));
  }
  return out;
}

std::vector<AzureDevopsWorkItemState> read_work_item_states(const json::Array& states) {
  std::vector<AzureDevopsWorkItemState> out;
  for (const json::Value& s : states) {
    auto name = json_str(s, "name");
    auto category_text = json_str(s, "category");
    auto category = category_text ? category_of(*category_text) : std::nullopt;
    // An unknown category costs the whole state, not just the category, because the record has no
    // value for "other".
    if (!name || !category) continue;
    out.push_back(AzureDevopsWorkItemState{std::move(*name), *category, json_str(s, "color")});
  }
  return out;
}

std::vector<AzureDevopsWorkItemType> read_work_item_types(const json::Array& types, std::string_view org,
                                                          std::string_view project) {
  std::vector<AzureDevopsWorkItemType> out;
  for (const json::Value& e : types) {
    if (is_true(e, "isDisabled")) continue;
    auto name = json_str(e, "name");
    if (!name) continue;
    // Organization and project are copied into each type, so a record stands on its own. A type
    // with no states array is kept with an empty list.
    out.push_back(AzureDevopsWorkItemType{std::string(org), std::string(project), std::move(*name), json_str(e, "color"),
                                          read_work_item_states(ado_array_member(e, "states"))});
  }
  return out;
}

std::vector<PullFileChange> read_pr_changes(const json::Array& entries) {
  std::vector<PullFileChange> out;
  for (const json::Value& e : entries) {
    const json::Value* item = member(e, "item");
    // An absent gitObjectType compares unequal to "tree", so such an entry stays unless isFolder
    // marks it as a folder.
    if (!item || json_str(*item, "gitObjectType") == "tree" || is_true(*item, "isFolder")) continue;
    auto path = path_of(*item, "path");
    if (!path) continue;
    PullFileChange c;
    const std::string type = json_str(e, "changeType").value_or("edit");
    // changeType can name several changes at once, hence the substring search, and the order of
    // the tests settles which one counts. "edit, rename" gives "renamed", "rename, delete" gives
    // "removed", and a plain "edit" matches none and gives "modified".
    c.status = type.find("add") != std::string::npos      ? "added"
               : type.find("delete") != std::string::npos ? "removed"
               : type.find("rename") != std::string::npos ? "renamed"
                                                          : "modified";
    c.path = std::move(*path);
    // The earlier path may sit under either of two members; originalPath goes first. Both lose
    // their leading slashes just as `path` does, so old and new paths can be compared directly.
    c.original_path = path_of(e, "originalPath");
    if (!c.original_path) c.original_path = path_of(e, "sourceServerItem");
    c.object_id = json_str(*item, "objectId");
    c.original_object_id = json_str(*item, "originalObjectId");
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<OrderedTimelineRecord> read_timeline_records(const json::Array& records) {
  std::vector<OrderedTimelineRecord> out;
  for (const json::Value& r : records) {
    auto id = json_str(r, "id");
    if (!id) continue;
    OrderedTimelineRecord entry;
    entry.order = count_of(r, "order");
    // An alias into `entry`; `entry` may be moved into the list only after the last write through
    // it.
    AzureDevopsTimelineRecord& t = entry.record;
    t.id = std::move(*id);
    t.parent_id = json_str(r, "parentId");
    t.record_type = json_str(r, "type").value_or("Task");
    t.name = json_str(r, "name").value_or("");
    t.state = json_str(r, "state").value_or("pending");
    t.result = json_str(r, "result");
    // The log is a nested object with its own id. A record that has no log keeps log_id empty and
    // is still returned.
    t.log_id = count_of(member_at(r, "log", "id"));
    t.started_at = ado_timestamp(r, "startTime");
    t.finished_at = ado_timestamp(r, "finishTime");
    t.error_count = count_of(r, "errorCount").value_or(0);
    for (const json::Value& i : ado_array_member(r, "issues")) {
      // The cap counts messages kept, not issues seen: an issue without a text message does not
      // use up a place.
      if (t.issues.size() == kTimelineIssues) break;
      if (auto m = json_str(i, "message")) t.issues.push_back(first_chars(*m, kTimelineIssueChars));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<AzureDevopsReviewer> read_reviewers(const json::Array& reviewers) {
  std::vector<AzureDevopsReviewer> out;
  for (const json::Value& r : reviewers) {
    auto id = json_str(r, "id");
    if (!id) continue;
    AzureDevopsReviewer one;
    one.id = std::move(*id);
    one.display_name = json_str(r, "displayName").value_or("Unknown");
    one.unique_name = json_str(r, "uniqueName");
    // A missing or non-integer vote becomes NoVote, so a reviewer is never lost because of the
    // vote.
    one.vote = vote_of(member(r, "vote")).value_or(AzureDevopsVote::NoVote);
    one.is_required = is_true(r, "isRequired");
    one.is_container = is_true(r, "isContainer");
    out.push_back(std::move(one));
  }
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> read_failed_timeline_tasks(const json::Array& records) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const json::Value& r : records) {
    // Both texts must be present and match exactly. A record without a type is not taken for a
    // task here, unlike in read_timeline_records, which fills in "Task".
    if (json_str(r, "type") != "Task" || json_str(r, "result") != "failed") continue;
    auto name = json_str(r, "name");
    auto log_id = count_of(member_at(r, "log", "id"));
    if (!name || !log_id) continue;
    out.emplace_back(std::move(*name), *log_id);
  }
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> read_work_item_pull_request_links(
    const json::Array& relations, const std::map<std::string, std::string>& repositories) {
  constexpr std::string_view kPrefix = "vstfs:///Git/PullRequestId/";
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const json::Value& r : relations) {
    if (json_str(r, "rel") != "ArtifactLink") continue;
    auto url = json_str(r, "url");
    if (!url || !url->starts_with(kPrefix)) continue;
    std::string rest = url->substr(kPrefix.size());
    // Only encoded slashes are decoded, in either case; other escapes stay as written. After the
    // prefix, "p1%2Fr1%2F42" becomes "p1/r1/42", which then splits at 2 and 5 into repository "r1"
    // and pull request 42.
    for (std::string_view encoded : {"%2F", "%2f"})
      for (std::size_t at; (at = rest.find(encoded)) != std::string::npos;) rest.replace(at, encoded.size(), "/");
    // project / repository id / pull request id, anything after ignored
    const auto a = rest.find('/');
    // The explicit test matters: npos + 1 wraps to 0, and the search would start over from the
    // front instead of reporting a missing separator.
    const auto b = a == std::string::npos ? std::string::npos : rest.find('/', a + 1);
    if (b == std::string::npos) continue;
    const std::string repository_id = rest.substr(a + 1, b - a - 1);
    const auto c = rest.find('/', b + 1);
    // Without a third slash the number runs to the end of the text. decimal_id needs digits
    // throughout, so "42abc" drops the link.
    auto pull_id = decimal_id(std::string_view(rest).substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1));
    if (!pull_id) continue;
    // The snapshot's table is keyed by lower-cased ids (repository ids are GUIDs, which the
    // service writes in either case), so a link that misses exactly is tried lower-cased.
    auto mapped = repositories.find(repository_id);
    if (mapped == repositories.end()) mapped = repositories.find(text::ascii_lower(repository_id));
    out.emplace_back(mapped != repositories.end() ? mapped->second : repository_id, *pull_id);
  }
  return out;
}

}  // namespace wendro::forge
