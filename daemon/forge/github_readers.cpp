/*
 * Turns parsed GitHub JSON into the daemon's records and verdicts. Small lookup helpers at the top
 * treat a missing member, a wrong type and a non-object parent alike, as nothing found, so the
 * readers below can chain lookups without checks of their own. A list reader drops an element that
 * lacks its identifying fields and gives defaults to the other fields it cannot read. Check runs
 * and reviews are folded into one verdict instead of being copied out. There is no I/O and no
 * state between calls, and a malformed reply ends as an empty or shorter result, not as an error.
 */
#include "daemon/forge/github_readers.hpp"

#include <map>
#include <string>
#include <tuple>

#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

// The pointer borrows from v, so it must not outlive the reply being read. A non-object v gives
// null, which lets a nested lookup go on without a type check.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

std::optional<std::string> text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

std::string text_or_empty(const json::Value& v, std::string_view key) { return text_of(v, key).value_or(std::string()); }

// A whole number may be held as signed or unsigned, so both forms are tried. A negative number, a
// fraction or a number in quotes gives nullopt, so a caller can tell "unreadable" from a real 0.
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

// An absent time and one that is not valid RFC 3339 both give nullopt; callers cannot tell the two
// apart.
std::optional<Timestamp> time_of(const json::Value& v, std::string_view key) {
  auto t = text_of(v, key);
  if (!t) return std::nullopt;
  auto parsed = Timestamp::parse_rfc3339(*t);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::string login_of(const json::Value& v, std::string_view key) {
  const json::Value* user = member(v, key);
  return user ? text_or_empty(*user, "login") : std::string();
}

// Elements without a string under field are dropped, so the result can be shorter than the JSON
// array. The reviewer ids in read_github_pulls depend on exactly this filter.
std::vector<std::string> logins_of(const json::Value& v, std::string_view key, std::string_view field) {
  std::vector<std::string> out;
  const json::Value* list = member(v, key);
  if (!list || !list->is_array()) return out;
  for (const auto& e : list->as_array())
    if (auto t = text_of(e, field)) out.push_back(*t);
  return out;
}

}  // namespace

bool same_login(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

// The match is exact and case-sensitive. An empty or unknown status counts as not active.
bool is_active_run_status(std::string_view s) {
  return s == "queued" || s == "waiting" || s == "pending" || s == "requested" || s == "in_progress";
}

std::vector<GithubRepo> read_github_repos(const json::Value& list) {
  std::vector<GithubRepo> out;
  if (!list.is_array()) return out;
  for (const auto& e : list.as_array()) {
    auto full_name = text_of(e, "full_name");
    // The full name identifies the repository in the record, so an entry without one is of no use
    // and is skipped.
    if (!full_name || full_name->empty()) continue;
    GithubRepo r;
    r.full_name = *full_name;
    r.description = text_of(e, "description");
    r.private_ = flag_of(e, "private");
    r.archived = flag_of(e, "archived");
    r.fork = flag_of(e, "fork");
    r.default_branch = text_of(e, "default_branch").value_or("main");
    r.pushed_at = time_of(e, "pushed_at");
    r.html_url = text_or_empty(e, "html_url");
    // With an owner present, any type other than "User", a missing one included, counts as an
    // organization. Without an owner member the record keeps its own default.
    if (const json::Value* owner = member(e, "owner"))
      r.owner_kind = text_of(*owner, "type") == std::optional<std::string>("User") ? GithubOwnerKind::User
                                                                                   : GithubOwnerKind::Organization;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<GithubPull> read_github_pulls(const json::Value& list, std::string_view repo) {
  std::vector<GithubPull> out;
  if (!list.is_array()) return out;
  for (const auto& e : list.as_array()) {
    auto number = count_of(e, "number");
    auto created = time_of(e, "created_at");
    auto updated = time_of(e, "updated_at");
    // Number and both times are required because the record holds them as plain values with no way
    // to say "unknown". The remaining fields fall back to empty, false or 0.
    if (!number || !created || !updated) continue;
    GithubPull p;
    p.repo = std::string(repo);
    p.number = *number;
    p.title = text_or_empty(e, "title");
    p.author = login_of(e, "user");
    if (const json::Value* user = member(e, "user")) p.author_id = count_of(*user, "id").value_or(0);
    p.draft = flag_of(e, "draft");
    p.created_at = *created;
    p.updated_at = *updated;
    if (const json::Value* head = member(e, "head")) {
      p.head_ref = text_or_empty(*head, "ref");
      p.head_sha = text_or_empty(*head, "sha");
    }
    if (const json::Value* base = member(e, "base")) p.base_ref = text_or_empty(*base, "ref");
    p.labels = logins_of(e, "labels", "name");
    p.requested_reviewers = logins_of(e, "requested_reviewers", "login");
    // Keeps the ids in step with requested_reviewers: an id is pushed for exactly those entries
    // whose login logins_of kept, and 0 stands in for an unreadable id. Entries {login a, id 5},
    // {id 6}, {login b} give logins a, b and ids 5, 0. Skipping the 0 would shift later ids onto
    // the wrong reviewer.
    if (const json::Value* rr = member(e, "requested_reviewers"); rr && rr->is_array())
      for (const auto& r : rr->as_array())
        if (text_of(r, "login")) p.requested_reviewer_ids.push_back(count_of(r, "id").value_or(0));
    p.assignees = logins_of(e, "assignees", "login");
    p.html_url = text_or_empty(e, "html_url");
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<GithubIssue> read_github_issues(const json::Value& list, std::string_view repo) {
  std::vector<GithubIssue> out;
  if (!list.is_array()) return out;
  for (const auto& e : list.as_array()) {
    if (member(e, "pull_request")) continue;  // the issues list also carries pull requests
    auto number = count_of(e, "number");
    auto created = time_of(e, "created_at");
    auto updated = time_of(e, "updated_at");
    if (!number || !created || !updated) continue;
    GithubIssue i;
    i.repo = std::string(repo);
    i.number = *number;
    i.title = text_or_empty(e, "title");
    i.author = login_of(e, "user");
    if (const json::Value* user = member(e, "user")) i.author_id = count_of(*user, "id").value_or(0);
    i.labels = logins_of(e, "labels", "name");
    i.assignees = logins_of(e, "assignees", "login");
    i.comments = count_of(e, "comments").value_or(0);
    i.created_at = *created;
    i.updated_at = *updated;
    i.html_url = text_or_empty(e, "html_url");
    out.push_back(std::move(i));
  }
  return out;
}

std::optional<GithubWorkflowRun> read_github_workflow_run(const json::Value& e, std::string_view repo) {
  auto id = count_of(e, "id");
  auto created = time_of(e, "created_at");
  auto updated = time_of(e, "updated_at");
  // Without an id or either time the run cannot be recorded; read_github_runs then leaves it out
  // and goes on with the next.
  if (!id || !created || !updated) return std::nullopt;
  GithubWorkflowRun r;
  r.repo = std::string(repo);
  r.id = *id;
  r.name = text_or_empty(e, "name");
  r.display_title = text_or_empty(e, "display_title");
  r.head_branch = text_of(e, "head_branch");
  r.head_sha = text_or_empty(e, "head_sha");
  r.event = text_or_empty(e, "event");
  r.status = text_or_empty(e, "status");
  r.conclusion = text_of(e, "conclusion");
  // The actor stays unset when there is no login, so an empty string does not pass for a name.
  if (auto actor = login_of(e, "actor"); !actor.empty()) r.actor = actor;
  r.run_attempt = count_of(e, "run_attempt").value_or(1);
  r.created_at = *created;
  r.updated_at = *updated;
  r.html_url = text_or_empty(e, "html_url");
  if (const json::Value* pulls = member(e, "pull_requests"); pulls && pulls->is_array())
    for (const auto& p : pulls->as_array())
      if (auto n = count_of(p, "number")) r.pull_numbers.push_back(*n);
  return r;
}

std::vector<GithubWorkflowRun> read_github_runs(const json::Value& reply, std::string_view repo) {
  std::vector<GithubWorkflowRun> out;
  const json::Value* list = member(reply, "workflow_runs");
  if (!list || !list->is_array()) return out;
  for (const auto& e : list->as_array())
    if (auto run = read_github_workflow_run(e, repo)) out.push_back(std::move(*run));
  return out;
}

std::vector<GithubRunJob> read_github_run_jobs(const json::Value& page) {
  std::vector<GithubRunJob> out;
  const json::Value* list = member(page, "jobs");
  if (!list || !list->is_array()) return out;
  for (const auto& e : list->as_array()) {
    auto id = count_of(e, "id");
    // Only the id is required here. Start and completion times stay optional, since a queued job
    // has neither yet.
    if (!id) continue;
    GithubRunJob job;
    job.id = *id;
    job.name = text_or_empty(e, "name");
    job.status = text_or_empty(e, "status");
    job.conclusion = text_of(e, "conclusion");
    job.started_at = time_of(e, "started_at");
    job.completed_at = time_of(e, "completed_at");
    job.html_url = text_or_empty(e, "html_url");
    out.push_back(std::move(job));
  }
  return out;
}

// Works in two passes: first reduce the runs to the latest one per check, then fold those into one
// state. A failure outranks pending, and pending outranks success. For example, success with
// cancelled gives Success, cancelled alone gives Pending, and success with timed_out gives
// Failure.
GithubChecks summarize_checks(const json::Value& reply) {
  const json::Value* runs = member(reply, "check_runs");
  if (!runs || !runs->is_array() || runs->as_array().empty()) return GithubChecks::None;
  // The latest run of each check: keyed by name and app slug; a later run with a smaller id
  // (or none, against one with an id) does not replace the kept one.
  std::map<std::pair<std::string, std::string>, const json::Value*> latest;
  // Runs without a name cannot be matched to one another, so none of them replaces another and all
  // count towards the verdict.
  std::vector<const json::Value*> kept_unnamed;
  std::vector<std::pair<std::string, std::string>> order;
  for (const auto& run : runs->as_array()) {
    auto name = text_of(run, "name");
    if (!name) {
      kept_unnamed.push_back(&run);
      continue;
    }
    std::string slug;
    if (const json::Value* app = member(run, "app")) slug = text_or_empty(*app, "slug");
    auto key = std::make_pair(*name, slug);
    auto it = latest.find(key);
    if (it == latest.end()) {
      latest.emplace(key, &run);
      order.push_back(key);
      continue;
    }
    auto kept_id = count_of(*it->second, "id");
    auto new_id = count_of(run, "id");
    // With 10 kept, a run with id 12 replaces it, while 9 or no id does not. If the kept run has
    // no id, the later one in the list takes its place.
    if (kept_id && (!new_id || *new_id < *kept_id)) continue;
    it->second = &run;
  }
  std::vector<const json::Value*> kept;
  for (const auto& key : order) kept.push_back(latest[key]);
  kept.insert(kept.end(), kept_unnamed.begin(), kept_unnamed.end());
  bool pending = false, passed = false;
  for (const json::Value* run : kept) {
    // The conclusion has no meaning until the run completes, so it is not looked at here. A
    // missing status counts as pending too.
    if (text_of(*run, "status") != std::optional<std::string>("completed")) {
      pending = true;
      continue;
    }
    auto conclusion = text_of(*run, "conclusion").value_or("");
    // A cancelled run counts neither for nor against the commit, and action_required waits on
    // someone, so it is pending. Whatever is left, including a completed run without a conclusion,
    // is a failure and ends the loop at once, even when a pending run was seen earlier.
    if (conclusion == "success" || conclusion == "neutral" || conclusion == "skipped")
      passed = true;
    else if (conclusion == "cancelled")
      continue;
    else if (conclusion == "action_required")
      pending = true;
    else
      return GithubChecks::Failure;
  }
  // Without a single passing run, as when all were cancelled, the commit stays Pending instead of
  // turning green.
  return pending || !passed ? GithubChecks::Pending : GithubChecks::Success;
}

// A reviewer's last verdict in array order counts, so the array must run from oldest to newest, as
// GitHub sends it. Other states, such as COMMENTED, leave an earlier verdict standing. APPROVED,
// then CHANGES_REQUESTED, then DISMISSED from one person leaves no verdict, and with nobody else
// the result is nullopt.
std::optional<GithubReviewDecision> review_decision_of(const json::Value& reviews) {
  if (!reviews.is_array()) return std::nullopt;
  std::map<std::string, GithubReviewDecision> verdicts;
  for (const auto& r : reviews.as_array()) {
    std::string who = login_of(r, "user");
    // Reviews without a login share one entry under GitHub's placeholder name for deleted users,
    // so the last of them speaks for all. Lowercasing keeps one person from appearing twice under
    // different spellings.
    if (who.empty()) who = "ghost";
    who = text::ascii_lower(who);
    auto state = text_of(r, "state").value_or("");
    if (state == "APPROVED")
      verdicts[who] = GithubReviewDecision::Approved;
    else if (state == "CHANGES_REQUESTED")
      verdicts[who] = GithubReviewDecision::ChangesRequested;
    else if (state == "DISMISSED")
      verdicts.erase(who);
  }
  for (const auto& [who, v] : verdicts)
    if (v == GithubReviewDecision::ChangesRequested) return GithubReviewDecision::ChangesRequested;
  if (!verdicts.empty()) return GithubReviewDecision::Approved;
  return std::nullopt;
}

}  // namespace wendro::forge
