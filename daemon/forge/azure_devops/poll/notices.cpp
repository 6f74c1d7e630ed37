/*
 * Compares the pull requests and work items of a poll with a remembered cursor and raises a notice
 * for what is new to the user. The entry step picks the baseline cursor, lower-cases the scope
 * sets and calls the comparison, which makes no requests and returns the next cursor, the notices
 * and the user's pull requests that disappeared. The entry step then asks the forge how those
 * ended, raises the notices and stores the cursor. Organisations that were not read in the pass
 * keep their remembered state, so a failed read is not mistaken for a change.
 */
#include "daemon/forge/azure_devops/poll/notices.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/forge/azure_devops/api/readers.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "protocol/rec/rec.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

const log::Log& service_log() {
  static const log::Log l("wendro_daemon::azure_devops::service");
  return l;
}

bool in_ids(const std::set<std::string>& ids, std::string_view id) {
  // Scans the whole set because its own lookup would be case-sensitive.
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& m) { return text::iequals_ascii(m, id); });
}

// For "Org/Proj/Repo" this gives "org/proj", the form in which the cursor remembers projects;
// org_of gives "org".
std::string project_of(std::string_view repo) { return text::ascii_lower(repo.substr(0, repo.rfind('/'))); }
std::string org_of(std::string_view key) { return text::ascii_lower(key.substr(0, key.find('/'))); }

}  // namespace

std::string azure_devops_pull_key(const Uuid& account_id, std::string_view repo, std::uint64_t id) {
  return fmt::format("azure_devops:{}:pr:{}:{}", account_id.to_string(), repo, id);
}

std::optional<AzureDevopsVote> my_review_vote(const AzureDevopsPull& pull, const std::set<std::string>& my_ids) {
  for (const auto& r : pull.reviewers)
    if (!r.is_container && in_ids(my_ids, r.id)) return r.vote;
  return std::nullopt;
}

bool is_my_pull(const AzureDevopsPull& pull, const std::set<std::string>& my_ids) { return in_ids(my_ids, pull.author_id); }

bool org_in_set(const std::set<std::string>& orgs, std::string_view text) { return orgs.contains(org_of(text)); }

void push_pull_notification(PullNoticeTarget& target, std::string_view kind, const AzureDevopsPull& pull, std::string_view title) {
  // The callers record the key in the next cursor whether or not a notice goes out, so pull
  // requests already there when a project is first read stay silent later too.
  if (target.first_pass || !target.previous.projects.count(project_of(pull.repo))) return;
  target.notices.push_back({azure_devops_pull_key(target.account_id, pull.repo, pull.id), std::string(title),
                            fmt::format("{} !{}: {}", pull.repo, pull.id, pull.title), std::string(kind)});
}

NoticeComparison build_azure_devops_notifications(const NoticeInputs& in) {
  const auto& prev = *in.previous;
  NoticeComparison out;
  auto& next = out.cursor;
  const auto& read_pulls = in.orgs_read_pulls;

  // 1, 2. Identities are the poller's; a project is remembered once its organisation was read.
  next.user_ids = prev.user_ids;
  std::set<std::string> in_scope;
  for (const auto& p : in.projects_in_scope) in_scope.insert(text::ascii_lower(p));
  // A remembered project survives a pass that could not read its organisation, but is forgotten
  // once it leaves the account's scope; on its return it starts silently again.
  for (const auto& p : prev.projects)
    if (in_scope.contains(p)) next.projects.insert(p);
  for (const auto& p : in_scope)
    if (org_in_set(read_pulls, p)) next.projects.insert(p);

  // 3, 4. The pull requests of this pass.
  PullNoticeTarget target{prev, in.first_pass, out.notices, in.account_id};
  // The next cursor is built from nothing, so a key lasts only while its condition holds. An
  // approval that is withdrawn and given again therefore raises a second notice.
  for (const auto& p : *in.pulls) {
    const std::string key = fmt::format("{}#{}", p.repo, p.id);
    const bool mine = is_my_pull(p, in.my_ids);
    if (!mine && my_review_vote(p, in.my_ids)) {
      if (!prev.review_requested.contains(key)) push_pull_notification(target, "azure_devops_review_requested", p, "Review requested");
      next.review_requested.insert(key);
    }
    if (!mine) continue;
    next.mine[p.repo][p.id] = p.title;
    if (p.checks == GithubChecks::Failure) {
      // The commit is part of the key: a failure remembered as "org/proj/repo#12@abc" does not
      // hide one at a newer commit "def", which is reported anew.
      const std::string failed = key + "@" + p.source_commit.value_or("");
      if (!prev.failed.contains(failed))
        push_pull_notification(target, "azure_devops_build_failed", p, "Build failed on your pull request");
      next.failed.insert(failed);
    }
    bool approved = false, blocked = false;
    for (const auto& r : p.reviewers) {
      if (r.is_container) continue;
      approved |= r.vote == AzureDevopsVote::Approved || r.vote == AzureDevopsVote::ApprovedWithSuggestions;
      blocked |= r.vote == AzureDevopsVote::WaitingForAuthor || r.vote == AzureDevopsVote::Rejected;
    }
    // One waiting or rejecting reviewer holds the notice back. With one approval and one rejection
    // nothing is recorded, so the notice can still fire once the rejection is lifted.
    if (approved && !blocked) {
      if (!prev.approved.contains(key)) push_pull_notification(target, "azure_devops_pull_update", p, "Your pull request was approved");
      next.approved.insert(key);
    }
  }

  // 5. Remembered pull keys of organisations this pass did not read stay as they were.
  auto carry = [&](const std::set<std::string>& from, std::set<std::string>& to, bool commit_key) {
    for (const auto& k : from) {
      std::string_view pull_key = k;
      if (commit_key) {
        const auto at = pull_key.find('@');
        if (at == std::string_view::npos) continue;
        pull_key = pull_key.substr(0, at);
      }
      const auto hash = pull_key.rfind('#');
      if (hash == std::string_view::npos) continue;
      const std::string_view repo = pull_key.substr(0, hash);
      if (!org_in_set(read_pulls, repo.substr(0, repo.rfind('/')))) to.insert(k);
    }
  };
  carry(prev.review_requested, next.review_requested, false);
  carry(prev.approved, next.approved, false);
  carry(prev.failed, next.failed, true);

  // 6. The user's pull requests that are gone from an organisation read in this pass.
  for (const auto& [repo, pulls] : prev.mine) {
    if (!org_in_set(read_pulls, std::string_view(repo).substr(0, repo.rfind('/')))) {
      auto& kept = next.mine[repo];
      // Does not overwrite, so a title already recorded from this pass's list wins over the
      // remembered one.
      for (const auto& [id, title] : pulls) kept.emplace(id, title);
      continue;
    }
    if (in.first_pass) continue;
    auto now = next.mine.find(repo);
    for (const auto& [id, title] : pulls)
      if (now == next.mine.end() || !now->second.contains(id)) out.closed.push_back({repo, id, title});
  }

  // 7. Remembered work items of organisations not read, while the account covers them.
  for (const auto& k : prev.work_items) {
    const auto hash = k.rfind('#');
    if (hash == std::string::npos) continue;
    const std::string org = text::ascii_lower(std::string_view(k).substr(0, hash));
    // Organisations that were read are rebuilt in step 8, so an item no longer assigned drops out
    // of the cursor there and is announced again if it returns.
    if (!in.orgs_read_work_items.contains(org) && in.orgs_in_scope.contains(org)) next.work_items.insert(k);
  }

  // 8. The work items of organisations read in this pass.
  for (const auto& w : *in.work_items) {
    const std::string org = text::ascii_lower(w.org);
    if (!in.orgs_read_work_items.contains(org)) continue;
    const std::string key = fmt::format("{}#{}", w.org, w.id);
    // The organisation must have been read in an earlier pass; otherwise its whole existing list
    // would be announced at once. The items are recorded either way, under keys such as "org#57".
    if (!in.first_pass && prev.work_item_orgs.contains(org) && !prev.work_items.contains(key))
      out.notices.push_back({fmt::format("azure_devops:{}:wi:{}:{}", in.account_id.to_string(), w.org, w.id),
                             fmt::format("{} assigned to you", w.work_item_type), fmt::format("{} #{}: {}", w.project, w.id, w.title),
                             "azure_devops_work_item_assigned"});
    next.work_items.insert(key);
  }

  // 9. Organisations whose work items were read at least once.
  for (const auto& o : prev.work_item_orgs)
    if (in.orgs_in_scope.contains(o)) next.work_item_orgs.insert(o);
  // Added after step 8 has done its test against the previous set, so an organisation read for the
  // first time begins to give notices on the next pass.
  next.work_item_orgs.insert(in.orgs_read_work_items.begin(), in.orgs_read_work_items.end());
  return out;
}

std::optional<azure_devops::NotifyCursor> reuse_notice_state(std::optional<azure_devops::NotifyCursor> held,
                                                             std::optional<azure_devops::NotifyCursor> loaded,
                                                             const std::set<std::string>& my_ids) {
  std::optional<azure_devops::NotifyCursor> chosen = held ? std::move(held) : std::move(loaded);
  // A cursor without user ids matches nobody and is discarded as well, which makes the pass a
  // first one.
  if (chosen && std::none_of(chosen->user_ids.begin(), chosen->user_ids.end(), [&](const std::string& u) { return in_ids(my_ids, u); }))
    chosen.reset();
  return chosen;
}

void raise_azure_devops_notices(const NoticeContext& context, const Uuid& account_id, const AzureDevopsAccountConfig& account,
                                const std::vector<std::string>& organizations, const std::vector<AzureDevopsRepo>& repositories,
                                const AzureDevopsSnapshot& snapshot, const std::set<std::string>& my_ids,
                                const std::set<std::string>& orgs_read_pulls, const std::set<std::string>& work_item_orgs,
                                AzureDevopsClient* client, std::optional<azure_devops::NotifyCursor>& cursor,
                                bool& credential_changed) {
  // Without an identity nothing can be attributed to the user, so the cursor and the
  // changed-credential flag are left untouched for a later pass.
  if (my_ids.empty()) return;
  const bool had_cursor_in_state = cursor.has_value();
  std::optional<azure_devops::NotifyCursor> held = std::move(cursor);
  // Moving from an optional leaves it engaged with a moved-from value, so it is emptied explicitly
  // until the new cursor is put back at the end.
  cursor.reset();
  // Read from the store only when nothing is held and the sign-in did not change.
  std::optional<azure_devops::NotifyCursor> loaded;
  if (!held && !credential_changed && context.load_cursor) loaded = context.load_cursor();
  credential_changed = false;
  std::optional<azure_devops::NotifyCursor> chosen = reuse_notice_state(std::move(held), std::move(loaded), my_ids);

  NoticeInputs in;
  in.account_id = account_id;
  const azure_devops::NotifyCursor empty;
  // The inputs only point at the baseline and the snapshot lists. Both chosen and empty must
  // outlive the comparison, and chosen is read once more when deciding whether to save.
  in.previous = chosen ? &*chosen : &empty;
  in.pulls = &snapshot.pulls;
  in.work_items = &snapshot.work_items;
  in.my_ids = my_ids;
  for (const auto& o : orgs_read_pulls) in.orgs_read_pulls.insert(text::ascii_lower(o));
  for (const auto& o : work_item_orgs) in.orgs_read_work_items.insert(text::ascii_lower(o));
  for (const auto& o : organizations) in.orgs_in_scope.insert(text::ascii_lower(o));
  for (const auto& r : repositories) {
    const bool hidden = std::any_of(account.hidden.begin(), account.hidden.end(), [&](const std::string& h) { return text::iequals_ascii(h, r.key); });
    // Disabled and hidden repositories do not bring their project into scope; it stays in if
    // another of its repositories qualifies.
    if (!r.disabled && !hidden) in.projects_in_scope.insert(text::ascii_lower(r.org + "/" + r.project));
  }
  in.first_pass = !chosen;
  auto result = build_azure_devops_notifications(in);

  std::size_t taken = 0;
  for (const auto& closed : result.closed) {
    ++taken;
    auto keep = [&] { result.cursor.mine[closed.repo][closed.id] = closed.title; };
    // Limits the requests of one pass. Of 12 vanished pull requests the first 10 are asked about
    // and 2 go back into the cursor, where the next pass that reads their organisation finds them
    // missing again. Without a client all of them wait.
    if (taken > kClosedFollowUps || !client) {
      keep();
      continue;
    }
    // Splits the repository at its first two slashes so that each part is encoded separately: in
    // "org/proj/repo" they are at 3 and 8, so the project is the 4 characters from position 4. A
    // name with fewer parts is forgotten, as no path can be built for it.
    const auto a = closed.repo.find('/'), b = a == std::string::npos ? a : closed.repo.find('/', a + 1);
    if (b == std::string::npos) continue;
    const std::string path = "/" + percent_encode_into(closed.repo.substr(0, a)) + "/" +
                             percent_encode_into(closed.repo.substr(a + 1, b - a - 1)) + "/_apis/git/repositories/" +
                             percent_encode_into(closed.repo.substr(b + 1)) + fmt::format("/pullrequests/{}", closed.id);
    auto answer = azure_devops_get(*client, path);
    if (!answer) {
      const auto* status = answer.error().as<AzureDevopsStatusError>();
      // A pull request that no longer exists is forgotten without a notice. Other failures put it
      // back, so the question is asked again later.
      if (status && status->status == 404) continue;
      service_log().debug("could not tell how a pull request closed", {log::kv("repo", closed.repo), log::kv("id", closed.id),
                                                                       log::kv("error", answer.error().to_string())});
      keep();
      continue;
    }
    const auto status = json_str(*answer, "status");
    // Also covers an answer without a status, which makes the dereference below valid. A pull
    // request that is still active ends here too and leaves the cursor without a notice.
    if (status != "completed" && status != "abandoned") continue;
    result.notices.push_back({azure_devops_pull_key(account_id, closed.repo, closed.id),
                              *status == "completed" ? "Your pull request was completed" : "Your pull request was abandoned",
                              fmt::format("{} !{}: {}", closed.repo, closed.id, closed.title), "azure_devops_pull_update"});
  }
  // Marks the cursor with the current identities, which reuse_notice_state checks on the next
  // pass. The comparison had only copied the earlier ids.
  result.cursor.user_ids.assign(my_ids.begin(), my_ids.end());
  // Notices go out before the cursor is saved, so a process that ends between the two finds the
  // older cursor in the store and compares against that.
  if (context.raise)
    for (const auto& n : result.notices) context.raise(n);
  // Comparing the JSON forms avoids a write on quiet polls. A cursor that was not held in the
  // state is written even when it equals the loaded one.
  if (!had_cursor_in_state || !chosen || rec::to_json(*chosen) != rec::to_json(result.cursor))
    if (context.save_cursor) context.save_cursor(result.cursor);
  cursor = std::move(result.cursor);
}

}  // namespace wendro::forge
