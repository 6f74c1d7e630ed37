/*
 * Turns GitHub's REST answers, already parsed as JSON, into the forge's own records and derives
 * verdicts from them. Small lookup helpers at the top treat a missing member and one of the wrong
 * type alike, and the record readers build on them: an entry without its essential fields is
 * dropped, other fields get a default. List readers gather those records in the order received,
 * except check runs, which are sorted. The later functions work on raw JSON instead, to sum up
 * checks and reviews, give workflow jobs the shape of check runs and find the Actions runs that
 * failed. Nothing here keeps state or calls GitHub.
 */
#include "daemon/forge/github/api/readers.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {
namespace {

// Gives nullptr for a value that is not an object, so callers need not test the type first. The
// pointer leads into the value, which must outlive it.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// A JSON null, a number or a missing key all give none, so callers cannot tell these apart.
std::optional<std::string> text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

// The fallback replaces a missing or non-text member; a text that is present but empty stays
// empty.
std::string text_or(const json::Value& v, std::string_view key, std::string_view fallback = {}) {
  auto t = text_of(v, key);
  return t ? std::move(*t) : std::string(fallback);
}

// The two integer kinds are tested separately because a value may be held as signed or unsigned. A
// negative number such as -1 gives none instead of wrapping to a huge count.
std::optional<std::uint64_t> count_of(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (!m) return std::nullopt;
  if (m->is_unsigned()) return m->as_unsigned();
  if (m->is_signed() && m->as_signed() >= 0) return static_cast<std::uint64_t>(m->as_signed());
  return std::nullopt;
}

bool flag_of(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m && m->is_bool() && m->as_bool();
}

// A text that is not an RFC 3339 time counts as missing, so records that require the time are
// dropped for it.
std::optional<Timestamp> time_of(const json::Value& v, std::string_view key) {
  auto t = text_of(v, key);
  if (!t) return std::nullopt;
  auto parsed = Timestamp::parse_rfc3339(*t);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The login of a user member; "ghost" when the user or its text login is missing.
std::string login_or_ghost(const json::Value& v, std::string_view key) {
  // GitHub answers with a null user for a deleted account and shows it as "ghost". A null has no
  // members, so it reaches that name through the fallback below.
  const json::Value* user = member(v, key);
  if (!user) return "ghost";
  return text_or(*user, "login", "ghost");
}

// 0 stands for an unknown id, so it must not be taken for a real user when ids are compared.
std::uint64_t user_id_of(const json::Value& v) {
  const json::Value* user = member(v, "user");
  return user ? count_of(*user, "id").value_or(0) : 0;
}

const json::Array* array_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m && m->is_array() ? &m->as_array() : nullptr;
}

// Only the id is essential. A run without a status counts as queued, which places it among the
// unfinished ones when sorted.
std::optional<GithubCheckRun> read_check_run(const json::Value& e) {
  auto id = count_of(e, "id");
  if (!id) return std::nullopt;
  GithubCheckRun c;
  c.id = *id;
  c.name = text_or(e, "name", "check");
  c.status = text_or(e, "status", "queued");
  c.conclusion = text_of(e, "conclusion");
  c.html_url = text_or(e, "html_url");
  c.started_at = time_of(e, "started_at");
  c.completed_at = time_of(e, "completed_at");
  // Comparing as optionals makes an app without a text slug simply unequal, with no separate test
  // for it.
  if (const json::Value* app = member(e, "app")) c.actions_job = text_of(*app, "slug") == std::optional<std::string>("github-actions");
  return c;
}

// Neutral and skipped count as passed. A missing conclusion equals none of the three and so is not
// passed.
bool passed(const std::optional<std::string>& conclusion) {
  return conclusion == "success" || conclusion == "neutral" || conclusion == "skipped";
}

// The sort rank: 0 for completed but not passed, 1 for unfinished, 2 for passed. Problems thus
// come first; a cancelled run ranks 0 too.
int check_group(const GithubCheckRun& c) {
  if (c.status != "completed") return 1;
  return passed(c.conclusion) ? 2 : 0;
}

}  // namespace

// Logins differing only in ASCII letter case name the same GitHub account.
bool same_login(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

// The statuses of a run that has not finished; "completed" and unknown texts give false.
bool is_active_run_status(std::string_view s) {
  return s == "queued" || s == "waiting" || s == "pending" || s == "requested" || s == "in_progress";
}

std::vector<std::string> read_label_names(const json::Value& object) {
  std::vector<std::string> out;
  if (const json::Array* list = array_member(object, "labels"))
    for (const auto& e : *list)
      if (auto name = text_of(e, "name")) out.push_back(std::move(*name));
  return out;
}

// Entries without a text login are skipped, not replaced by "ghost". The reviewer ids of a pull
// request rely on this.
std::vector<std::string> collect_login_names(const json::Value& object, std::string_view key) {
  std::vector<std::string> out;
  if (const json::Array* list = array_member(object, key))
    for (const auto& e : *list)
      if (auto login = text_of(e, "login")) out.push_back(std::move(*login));
  return out;
}

// Needs only "full_name"; a repository without it is dropped.
std::optional<GithubRepo> read_github_repo(const json::Value& e) {
  auto full_name = text_of(e, "full_name");
  if (!full_name) return std::nullopt;
  GithubRepo r;
  r.full_name = std::move(*full_name);
  // A description of nothing but white space is treated as no description.
  if (auto d = text_of(e, "description")) {
    auto trimmed = text::trim_unicode_space(*d);
    if (!trimmed.empty()) r.description = std::string(trimmed);
  }
  r.private_ = flag_of(e, "private");
  r.archived = flag_of(e, "archived");
  r.fork = flag_of(e, "fork");
  r.default_branch = text_or(e, "default_branch", "main");
  r.pushed_at = time_of(e, "pushed_at");
  r.html_url = text_or(e, "html_url");
  // Only the exact type "User" marks a user; a missing owner or another type falls to
  // Organization.
  const json::Value* owner = member(e, "owner");
  const bool user = owner && text_of(*owner, "type") == std::optional<std::string>("User");
  r.owner_kind = user ? GithubOwnerKind::User : GithubOwnerKind::Organization;
  return r;
}

// The repository name comes from the caller, not from the answer. Number, both times, both
// branches and the head commit are required; without one of them the pull request is dropped.
std::optional<GithubPull> read_github_pull(const json::Value& e, std::string_view repo) {
  auto number = count_of(e, "number");
  auto created = time_of(e, "created_at");
  auto updated = time_of(e, "updated_at");
  const json::Value* head = member(e, "head");
  const json::Value* base = member(e, "base");
  if (!number || !created || !updated || !head || !base) return std::nullopt;
  auto sha = text_of(*head, "sha");
  if (!sha) return std::nullopt;
  GithubPull p;
  p.repo = std::string(repo);
  p.number = *number;
  p.title = text_or(e, "title");
  p.author = login_or_ghost(e, "user");
  p.author_id = user_id_of(e);
  p.draft = flag_of(e, "draft");
  p.created_at = *created;
  p.updated_at = *updated;
  p.head_ref = text_or(*head, "ref");
  p.head_sha = std::move(*sha);
  p.base_ref = text_or(*base, "ref");
  p.labels = read_label_names(e);
  p.requested_reviewers = collect_login_names(e, "requested_reviewers");
  // Keeps the ids in step with the logins: an id is added under the same condition as a login, so
  // index n in both lists is the same reviewer. A missing id is stored as 0 instead of being
  // skipped, which would shift the later ones.
  if (const json::Array* rr = array_member(e, "requested_reviewers"))
    for (const auto& r : *rr)
      if (text_of(r, "login")) p.requested_reviewer_ids.push_back(count_of(r, "id").value_or(0));
  p.assignees = collect_login_names(e, "assignees");
  p.html_url = text_or(e, "html_url");
  return p;
}

// Expects a genuine issue; the list reader sorts out pull requests before calling this.
std::optional<GithubIssue> read_github_issue(const json::Value& e, std::string_view repo) {
  auto number = count_of(e, "number");
  auto created = time_of(e, "created_at");
  auto updated = time_of(e, "updated_at");
  if (!number || !created || !updated) return std::nullopt;
  GithubIssue i;
  i.repo = std::string(repo);
  i.number = *number;
  i.title = text_or(e, "title");
  i.author = login_or_ghost(e, "user");
  i.author_id = user_id_of(e);
  i.labels = read_label_names(e);
  i.assignees = collect_login_names(e, "assignees");
  i.comments = count_of(e, "comments").value_or(0);
  i.created_at = *created;
  i.updated_at = *updated;
  i.html_url = text_or(e, "html_url");
  return i;
}

// The branch, conclusion and actor stay empty when GitHub gives none, so an unfinished run can be
// told from one with a result. A missing attempt number counts as the first attempt.
std::optional<GithubWorkflowRun> read_github_workflow_run(const json::Value& e, std::string_view repo) {
  auto id = count_of(e, "id");
  auto created = time_of(e, "created_at");
  auto updated = time_of(e, "updated_at");
  if (!id || !created || !updated) return std::nullopt;
  GithubWorkflowRun r;
  r.repo = std::string(repo);
  r.id = *id;
  r.name = text_or(e, "name", "workflow");
  r.display_title = text_or(e, "display_title");
  r.head_branch = text_of(e, "head_branch");
  r.head_sha = text_or(e, "head_sha");
  r.event = text_or(e, "event");
  r.status = text_or(e, "status", "queued");
  r.conclusion = text_of(e, "conclusion");
  if (const json::Value* actor = member(e, "actor")) r.actor = text_of(*actor, "login");
  r.run_attempt = count_of(e, "run_attempt").value_or(1);
  r.created_at = *created;
  r.updated_at = *updated;
  r.html_url = text_or(e, "html_url");
  if (const json::Array* pulls = array_member(e, "pull_requests"))
    for (const auto& p : *pulls)
      if (auto n = count_of(p, "number")) r.pull_numbers.push_back(*n);
  return r;
}

// An answer that is not an array, such as an error object, gives an empty list, as in the other
// list readers here.
std::vector<GithubRepo> read_github_repos(const json::Value& list) {
  std::vector<GithubRepo> out;
  if (!list.is_array()) return out;
  for (const auto& e : list.as_array())
    if (auto r = read_github_repo(e)) out.push_back(std::move(*r));
  return out;
}

std::vector<GithubPull> read_github_pulls(const json::Value& list, std::string_view repo) {
  std::vector<GithubPull> out;
  if (!list.is_array()) return out;
  for (const auto& e : list.as_array())
    if (auto p = read_github_pull(e, repo)) out.push_back(std::move(*p));
  return out;
}

std::vector<GithubIssue> read_github_issues(const json::Value& list, std::string_view repo) {
  std::vector<GithubIssue> out;
  if (!list.is_array()) return out;
  for (const auto& e : list.as_array()) {
    // GitHub's issue lists also contain pull requests, marked by this member. Without the test
    // they would be reported as issues as well.
    if (member(e, "pull_request")) continue;
    if (auto i = read_github_issue(e, repo)) out.push_back(std::move(*i));
  }
  return out;
}

// Workflow runs, jobs and check runs arrive inside an object under a named key, so these readers
// take the whole page instead of a bare array.
std::vector<GithubWorkflowRun> read_github_workflow_runs(const json::Value& page, std::string_view repo) {
  std::vector<GithubWorkflowRun> out;
  if (const json::Array* list = array_member(page, "workflow_runs"))
    for (const auto& e : *list)
      if (auto run = read_github_workflow_run(e, repo)) out.push_back(std::move(*run));
  return out;
}

std::vector<GithubRunJob> read_github_run_jobs(const json::Value& page) {
  std::vector<GithubRunJob> out;
  const json::Array* list = array_member(page, "jobs");
  if (!list) return out;
  for (const auto& e : *list) {
    auto id = count_of(e, "id");
    // A job can do without its times and conclusion, which are absent while it waits or runs, but
    // not without an id.
    if (!id) continue;
    GithubRunJob job;
    job.id = *id;
    job.name = text_or(e, "name", "job");
    job.status = text_or(e, "status", "queued");
    job.conclusion = text_of(e, "conclusion");
    job.started_at = time_of(e, "started_at");
    job.completed_at = time_of(e, "completed_at");
    job.html_url = text_or(e, "html_url");
    out.push_back(std::move(job));
  }
  return out;
}

std::vector<GithubCheckRun> read_github_check_runs(const json::Value& page) {
  std::vector<GithubCheckRun> out;
  if (const json::Array* list = array_member(page, "check_runs"))
    for (const auto& e : *list)
      if (auto c = read_check_run(e)) out.push_back(std::move(*c));
  // Sorts by rank, then by name. A passed "build", a running "test" and a failed "lint" come out
  // as lint, test, build. Runs of equal rank and name keep GitHub's order because the sort is
  // stable.
  std::stable_sort(out.begin(), out.end(), [](const GithubCheckRun& a, const GithubCheckRun& b) {
    const int ga = check_group(a), gb = check_group(b);
    if (ga != gb) return ga < gb;
    return a.name < b.name;
  });
  return out;
}

// Keeps all readable reviews, including several by one author; reducing them to a verdict is done
// separately on the raw answer.
std::vector<GithubReview> read_github_reviews(const json::Value& list) {
  std::vector<GithubReview> out;
  if (!list.is_array()) return out;
  for (const auto& e : list.as_array()) {
    auto id = count_of(e, "id");
    auto state = text_of(e, "state");
    if (!id || !state) continue;
    GithubReview r;
    r.id = *id;
    r.author = login_or_ghost(e, "user");
    r.state = std::move(*state);
    r.body = text_or(e, "body");
    r.submitted_at = time_of(e, "submitted_at");
    r.html_url = text_or(e, "html_url");
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<GithubComment> read_github_comments(const json::Value& list) {
  std::vector<GithubComment> out;
  if (!list.is_array()) return out;
  for (const auto& e : list.as_array()) {
    auto id = count_of(e, "id");
    auto created = time_of(e, "created_at");
    // The creation time is required because the record holds it as a plain value, not an optional.
    if (!id || !created) continue;
    out.push_back(GithubComment{*id, login_or_ghost(e, "user"), text_or(e, "body"), *created, text_or(e, "html_url")});
  }
  return out;
}

// Limits the total bytes of patch text while still listing the files. The bool tells that a patch
// was left out or that fewer files were read than the caller expected.
std::pair<std::vector<GithubPrFile>, bool> read_github_pr_files(const json::Value& list, std::uint64_t expected,
                                                                 std::size_t patch_budget) {
  std::vector<GithubPrFile> out;
  std::size_t remaining = patch_budget;
  bool cut = false;
  if (list.is_array()) {
    for (const auto& e : list.as_array()) {
      std::optional<std::string> patch;
      if (auto p = text_of(e, "patch")) {
        // A patch is kept whole or dropped whole. With a budget of 100 and patches of 60, 50 and
        // 30 bytes, the first leaves 40, the second is dropped and the third still fits, leaving
        // 10.
        if (p->size() <= remaining) {
          remaining -= p->size();
          patch = std::move(*p);
        } else {
          cut = true;
        }
      }
      auto filename = text_of(e, "filename");
      if (!filename) continue;  // the budget it used stays used
      GithubPrFile f;
      f.filename = std::move(*filename);
      f.status = text_or(e, "status", "modified");
      f.additions = count_of(e, "additions").value_or(0);
      f.deletions = count_of(e, "deletions").value_or(0);
      f.previous_filename = text_of(e, "previous_filename");
      f.patch = std::move(patch);
      out.push_back(std::move(f));
    }
  }
  // Worked out before the list is moved into the result, as its size is unreliable afterwards.
  // With 120 files expected and 100 read it is true even if no patch was dropped. A file that came
  // without a patch does not count as cut.
  const bool truncated = cut || out.size() < expected;
  return {std::move(out), truncated};
}

std::vector<IssueThreadComment> read_thread_comments(const json::Value& list) {
  std::vector<IssueThreadComment> out;
  if (!list.is_array()) return out;
  for (const auto& e : list.as_array()) {
    auto created = time_of(e, "created_at");
    if (!created) continue;
    IssueThreadComment c;
    c.author = login_or_ghost(e, "user");
    c.author_association = text_or(e, "author_association", "NONE");
    c.body = text_or(e, "body");
    c.created_at = *created;
    const json::Value* user = member(e, "user");
    const auto type = user ? text_of(*user, "type") : std::nullopt;
    // Either sign is enough: the account type, in whatever letter case, or a login ending in
    // "[bot]", as in "dependabot[bot]", which still works when the type is missing.
    c.is_bot = (type && text::iequals_ascii(*type, "bot")) || (c.author.size() >= 5 && c.author.ends_with("[bot]"));
    out.push_back(std::move(c));
  }
  return out;
}

// Works in two passes: the first keeps one run per check so that a rerun outweighs the attempt
// before it, the second folds the kept runs into one state. No runs at all gives None, which is
// distinct from Pending.
GithubChecks summarize_checks(const json::Value& reply) {
  const json::Array* runs = array_member(reply, "check_runs");
  if (!runs || runs->empty()) return GithubChecks::None;
  // The latest run of each check, keyed by name and app slug: a later run replaces the kept
  // one unless the kept one has an id and the later one none or a smaller one.
  using Key = std::pair<std::string, std::optional<std::string>>;
  // Maps a check to its index in the kept list. The kept pointers lead into the reply, which is
  // not changed meanwhile.
  std::map<Key, std::size_t> slot;
  std::vector<const json::Value*> kept;
  for (const auto& run : *runs) {
    auto name = text_of(run, "name");
    // Without a name a run cannot be matched with others, so it is kept and counts by itself.
    if (!name) {
      kept.push_back(&run);
      continue;
    }
    const json::Value* app = member(run, "app");
    Key key{std::move(*name), app ? text_of(*app, "slug") : std::nullopt};
    // The index stored is where the run is about to go, so a fresh key must be followed at once by
    // the push below. For a known key nothing is inserted and the iterator points at the earlier
    // entry.
    auto [it, fresh] = slot.emplace(std::move(key), kept.size());
    if (fresh) {
      kept.push_back(&run);
      continue;
    }
    auto kept_id = count_of(*kept[it->second], "id");
    auto new_id = count_of(run, "id");
    // With id 7 kept, a run with id 9 takes its place, while one with id 5 or without an id is
    // passed over.
    if (kept_id && (!new_id || *new_id < *kept_id)) continue;
    kept[it->second] = &run;
  }
  bool pending = false, pass = false;
  for (const json::Value* run : kept) {
    // A run without a text status also counts as unfinished.
    if (text_of(*run, "status") != std::optional<std::string>("completed")) {
      pending = true;
      continue;
    }
    // One failure decides the result at once, even with other runs pending. A completed run
    // without a conclusion, or with one not named here, counts as a failure; "cancelled" counts
    // neither way.
    auto conclusion = text_of(*run, "conclusion");
    if (passed(conclusion))
      pass = true;
    else if (conclusion == "cancelled")
      continue;
    else if (conclusion == "action_required")
      pending = true;
    else
      return GithubChecks::Failure;
  }
  // Success needs at least one passed run and nothing pending. A success beside a cancelled run
  // gives Success; cancelled runs alone give Pending.
  return pending || !pass ? GithubChecks::Pending : GithubChecks::Success;
}

// Replays the reviews in order, so they must come oldest first for a reviewer's latest verdict to
// win. Other states, such as a plain comment, leave the earlier verdict standing, and a dismissal
// removes it.
std::optional<GithubReviewDecision> review_decision_of(const json::Value& reviews) {
  if (!reviews.is_array()) return std::nullopt;
  std::map<std::string, GithubReviewDecision> verdicts;
  for (const auto& r : reviews.as_array()) {
    // Lower case makes one reviewer one key. Reviews without a login share the key "ghost" and so
    // overwrite one another.
    const std::string who = text::unicode_lower(login_or_ghost(r, "user"));
    auto state = text_of(r, "state");
    if (state == "APPROVED")
      verdicts[who] = GithubReviewDecision::Approved;
    else if (state == "CHANGES_REQUESTED")
      verdicts[who] = GithubReviewDecision::ChangesRequested;
    else if (state == "DISMISSED")
      verdicts.erase(who);
  }
  // One open request for changes outweighs any number of approvals. If one reviewer approves and
  // another asks for changes, the result is ChangesRequested until the second approves or is
  // dismissed.
  for (const auto& [who, v] : verdicts)
    if (v == GithubReviewDecision::ChangesRequested) return GithubReviewDecision::ChangesRequested;
  if (!verdicts.empty()) return GithubReviewDecision::Approved;
  return std::nullopt;
}

// Lets the functions that read check runs work on workflow jobs too, by merging the job pages into
// a single page under "check_runs".
json::Value jobs_as_check_runs(const std::vector<json::Value>& job_pages) {
  json::Array runs;
  for (const auto& page : job_pages) {
    const json::Array* jobs = array_member(page, "jobs");
    if (!jobs) continue;
    for (const auto& job : *jobs) {
      json::Object run;
      // A member the job lacks becomes a JSON null, which the readers here treat like a missing
      // one.
      auto copy = [&](std::string_view key, std::string_view from) {
        const json::Value* v = member(job, from);
        run.push_back({std::string(key), v ? *v : json::Value()});
      };
      for (std::string_view key : {"id", "name", "status", "conclusion", "html_url", "started_at", "completed_at"})
        copy(key, key);
      // The run id is later taken from "details_url", and a job's own page address contains it.
      copy("details_url", "html_url");
      // Jobs come from Actions by nature, but the check run tests look for this slug and would
      // pass them over without it.
      run.push_back({"app", json::Value(json::Object{{"slug", json::Value("github-actions")}})});
      runs.emplace_back(std::move(run));
    }
  }
  return json::Value(json::Object{{"check_runs", json::Value(std::move(runs))}});
}

// Takes the number after the marker, up to the next slash or the end: "/actions/runs/123/job/456"
// gives 123. None if the marker is missing or what follows is not a number that fits 64 bits.
std::optional<std::uint64_t> actions_run_id(const json::Value& run) {
  constexpr std::string_view marker = "/actions/runs/";
  auto url = text_of(run, "details_url");
  if (!url) return std::nullopt;
  auto at = url->find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*url).substr(at + marker.size());
  rest = rest.substr(0, rest.find('/'));
  // One leading plus sign is accepted, so "+5" reads as 5, while "+" alone gives none through the
  // test below.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : rest) {
    // The limit is tested before multiplying, because unsigned overflow would wrap silently to a
    // wrong id. With 1844674407370955161 read so far, a digit 5 still gives the largest 64-bit
    // value, and a digit 6 is refused.
    if (c < '0' || c > '9' || id > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return id;
}

// Here a cancelled run counts as failed, unlike in the summary of checks, where it is ignored.
// Checks of other apps are excluded, as they belong to no Actions run.
bool is_failed_actions_check_run(const json::Value& run) {
  const json::Value* app = member(run, "app");
  if (!app || text_of(*app, "slug") != std::optional<std::string>("github-actions")) return false;
  if (text_of(run, "status") != std::optional<std::string>("completed")) return false;
  auto conclusion = text_of(run, "conclusion");
  if (conclusion != "failure" && conclusion != "timed_out" && conclusion != "cancelled" && conclusion != "startup_failure")
    return false;
  return has_actions_run_id(run);
}

// Several failed jobs of one run share its id, and the set keeps it once: three failed jobs of run
// 42 give just 42.
std::set<std::uint64_t> failed_actions_run_ids(const json::Value& page) {
  std::set<std::uint64_t> out;
  const json::Array* runs = array_member(page, "check_runs");
  if (!runs) return out;
  for (const auto& run : *runs) {
    if (!is_failed_actions_check_run(run)) continue;
    if (auto id = actions_run_id(run)) out.insert(*id);
  }
  return out;
}

// The suffix must already be in lower case, because only the address from the answer is lowered
// before the comparison.
std::vector<std::uint64_t> read_same_repo_issue_numbers(const json::Array& list, std::string_view suffix) {
  std::vector<std::uint64_t> out;
  for (const auto& e : list) {
    auto url = text_of(e, "repository_url");
    if (!url || !text::ascii_lower(*url).ends_with(suffix)) continue;
    if (auto number = count_of(e, "number")) out.push_back(*number);
  }
  return out;
}

// The leading "/repos/" anchors the owner's name: the suffix for "octo/app" does not match an
// address ending in "/repos/my-octo/app", which "octo/app" alone would.
std::string same_repo_suffix(std::string_view repo) { return "/repos/" + text::ascii_lower(repo); }

}  // namespace wendro::forge
