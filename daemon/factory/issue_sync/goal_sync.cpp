/*
 * Brings a project's goal cards and their GitHub issues into step, then takes new issue comments
 * into the goals' journals. mirror_goal_issues refreshes the issue snapshots held in the hub's
 * IssueSyncState and hands goals that have one to mirror_goal_issue. That function gets a plan
 * from mirror_goal and carries it out in order: card, issue text, labels, then owner comments,
 * with each forge write taking one from the shared budget. A cursor moves only once the reads
 * before it succeeded, so a failed listing starts again from the same point. Entry ids let both
 * directions recognise a comment already exchanged.
 */
#include "daemon/factory/issue_sync/goal_sync.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/issue_sync/claims.hpp"
#include "daemon/factory/issue_sync/hub.hpp"
#include "daemon/factory/journal/card_history.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {

using log::kv;

namespace {

// A Done goal last updated exactly 14 days (1,209,600 seconds) ago or earlier is left out of the
// mirroring; a newer update of the card brings it back in.
constexpr std::int64_t kDoneGoalDays = 14;
// Cursors are set this far before the start of the pass: one begun at 12:00:00 stores 11:59:00, so
// the next lists that minute again. Repeats do no harm, as snapshots are overwritten and comments
// matched by entry id.
constexpr std::int64_t kCursorTrail = 60;
constexpr std::int64_t kFirstCommentWindow = 3 * 86400;

const log::Log& goal_log() {
  static const log::Log instance("wendro_daemon::factory::issue_sync");
  return instance;
}

Error in_context(forge::ForgeError error, std::string context) { return std::move(error).context(std::move(context)).error(); }

Timestamp seconds_before(Timestamp at, std::int64_t seconds) { return Timestamp(at.seconds() - seconds, 0); }

// Dropping the fraction moves the time earlier, so a query can list a little too much but not too
// little.
std::string query_time(Timestamp at) { return Timestamp(at.seconds(), 0).to_rfc3339(); }

// Whether the account's own reply (a forge error) names a missing login: none is fine.
std::optional<std::string> factory_login(forge::GithubClient& client) {
  // A failed lookup does not stop the pass. Without a login, the factory's own comments are told
  // apart only by their markers and the bot flag.
  auto login = forge::github_user_login(client);
  if (!login) return std::nullopt;
  return std::move(*login);
}

struct IssueComment {
  std::uint64_t issue = 0, id = 0;
  std::string login;
  bool bot = false;
  std::string association, body;
  Timestamp created_at;
};

// Reads one element of the repository-wide comment listing, where the issue is taken from the end
// of a URL. A bad issue URL, id, user, login or time drops the comment; a missing type,
// association or body reads as empty, and an empty association does not count as trusted.
std::optional<IssueComment> read_issue_comment(const json::Value& c) {
  if (!c.is_object()) return std::nullopt;
  auto text = [&](const json::Value& o, std::string_view key) {
    const json::Value* v = o.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };
  IssueComment out;
  const std::string url = text(c, "issue_url");
  const auto slash = url.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string tail = url.substr(slash + 1);
  // At most 19 digits, so stoull cannot overflow: 9999999999999999999 is still below the 64-bit
  // limit of 18446744073709551615. A URL ending in /issues/42 gives 42.
  if (tail.empty() || !std::all_of(tail.begin(), tail.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) || tail.size() > 19)
    return std::nullopt;
  out.issue = std::stoull(tail);
  const json::Value* id = c.find("id");
  if (!id || !id->is_unsigned()) return std::nullopt;
  out.id = id->as_unsigned();
  const json::Value* user = c.find("user");
  if (!user || !user->is_object()) return std::nullopt;
  out.login = text(*user, "login");
  if (out.login.empty()) return std::nullopt;
  out.bot = text(*user, "type") == "Bot";
  out.association = text(c, "author_association");
  out.body = text(c, "body");
  auto created = Timestamp::parse_rfc3339(text(c, "created_at"));
  if (!created) return std::nullopt;
  out.created_at = *created;
  return out;
}

// Later entries overwrite earlier ones for the same check, so the last in journal order counts:
// failed, then passed, gives true.
CheckResults check_results(const std::vector<FactoryCardEntry>& journal, const Uuid& goal_id) {
  CheckResults out;
  for (const auto& e : journal)
    if (e.card_id == goal_id && e.check_id && e.passed) out[*e.check_id] = *e.passed;
  return out;
}

}  // namespace

// Works on its own copy of the snapshot and updates it after each write, so that what is kept at
// the end matches what GitHub was sent. The caller checks that the budget is above zero before the
// call; the issue PATCH relies on that and does not check again.
Result<void> mirror_goal_issue(const FactoryEngine& engine, forge::GithubClient& client, const std::string& repo, const FactoryCard& goal,
                               const std::vector<FactoryCard>& cards, SyncedIssue snapshot, const Uuid& project_id, int& budget) {
  auto hub = forge_sync_hub(engine);
  if (!hub) return fail("the factory's forge sync is not set up on this node");
  IssueSyncState& state = hub->issues();
  const std::uint64_t number = snapshot.number;
  std::vector<FactoryCard> parts;
  for (const auto& c : cards)
    if (c.parent_id == goal.id && !c.removed) parts.push_back(c);
  // The id breaks ties of creation time, so the planner sees the parts in the same sequence
  // whatever the order of `cards`.
  std::sort(parts.begin(), parts.end(), [](const FactoryCard& a, const FactoryCard& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.id < b.id;
  });
  auto journal = load_card_journal(engine, goal.id);
  if (!journal) return std::unexpected(std::move(journal.error()));
  const bool busy = goal.claimed_by || goal.hold;
  const Timestamp now = Timestamp::now();
  MirrorOutcome plan = mirror_goal(goal, parts, check_results(*journal, goal.id), snapshot, busy, now);
  if (plan.conflict)
    goal_log().info("factory goal and its issue both changed; the board's version wins",
                    {kv("card_id", goal.id.to_string()), kv("repo", repo), kv("issue", number)});
  // `goal` is the card as it was before the plan, so the column has to come from the planned card
  // when there is one.
  const FactoryColumn column = plan.card ? plan.card->column : goal.column;
  if (plan.card) {
    FactoryCard next = *plan.card;
    // A rank belongs to a column, so a card that changes column needs a new one there. An edit
    // that keeps the column keeps its rank and note.
    if (next.column != goal.column) {
      auto rank = next_column_rank(engine, goal.board_id, next.column);
      if (!rank) return std::unexpected(std::move(rank.error()));
      next.rank = std::move(*rank);
      next.note = fmt::format("Moved on GitHub (issue #{}).", number);
    }
    // The card is stored before the issue is written: if this fails, the issue and its marker stay
    // as they were, and do not record an exchange the card never took.
    if (auto stored = store_card(engine, std::move(next)); !stored) return std::unexpected(std::move(stored.error()));
    goal_log().info("factory goal took an edit from its issue", {kv("card_id", goal.id.to_string()), kv("repo", repo), kv("issue", number)});
  }
  if (plan.issue) {
    // The issue is open in every column but Done. The state is sent only when it differs from the
    // snapshot, so a plain text edit neither closes nor reopens the issue.
    const bool open = column != FactoryColumn::Done;
    json::Object body{{"title", json::Value(plan.issue->title)}, {"body", json::Value(plan.issue->body)}};
    if (open != snapshot.open) {
      body.push_back({"state", json::Value(open ? "open" : "closed")});
      if (!open) body.push_back({"state_reason", json::Value("completed")});
    }
    auto sent = forge::github_send(client, "PATCH", fmt::format("/repos/{}/issues/{}", repo, number), json::Value(std::move(body)), false);
    if (!sent) return std::unexpected(in_context(std::move(sent.error()), fmt::format("could not update {}#{}", repo, number)));
    // Each write costs one, never going below zero. With a budget of 1, this PATCH leaves 0, and
    // the labels and comments below are left out of this pass.
    budget = std::max(0, budget - 1);
    snapshot.title = plan.issue->title;
    snapshot.body = plan.issue->body;
    snapshot.open = open;
  }
  if (plan.label_column && budget > 0) {
    if (auto set = set_issue_column_labels(client, repo, number, snapshot.labels, *plan.label_column); !set)
      return std::unexpected(set.error().error());
    budget = std::max(0, budget - 1);
    snapshot.labels = column_labels(snapshot.labels, *plan.label_column);
  }
  // Reached only when the writes above succeeded; a failed one returns earlier and leaves the
  // hub's snapshot as it was.
  state.keep_issue_snapshot(project_id, snapshot);

  // Read from the updated body, so a marker written just now counts. Its `since` is the lower
  // bound for comments: owner entries older than that are not posted, and without a marker none
  // are.
  const auto marker = read_mirror_marker(snapshot.body);
  if (!marker) return {};
  std::vector<const FactoryCardEntry*> candidates;
  for (const auto& e : *journal)
    if (e.card_id == goal.id && e.kind == FactoryEntryKind::Comment && std::holds_alternative<FactoryEntryAuthor::Owner>(e.author.v) &&
        !(e.at < marker->since))
      candidates.push_back(&e);
  if (candidates.empty()) return {};
  // With nothing known about this goal's posted entries, they are recovered from the ids in the
  // issue's comments, up to 10 pages of 100. Without this, entries posted before a restart would
  // be posted again.
  if (!state.mirrored_entries(goal.id)) {
    std::set<Uuid> found;
    for (std::size_t page = 1; page <= 10; ++page) {
      auto reply = forge::github_get_json(client, fmt::format("/repos/{}/issues/{}/comments?per_page=100&page={}", repo, number, page));
      if (!reply) return std::unexpected(in_context(std::move(reply.error()), fmt::format("could not read the comments of {}#{}", repo, number)));
      if (!reply->value.is_array()) break;
      for (const auto& c : reply->value.as_array()) {
        const json::Value* text = c.is_object() ? c.find("body") : nullptr;
        if (!text || !text->is_string()) continue;
        if (auto id = entry_id_of_comment(text->as_string())) found.insert(*id);
      }
      if (reply->value.as_array().size() < 100) break;
    }
    // Stored only after the reading loop, so a failed page leaves the set unknown and the next
    // pass reads the comments anew instead of trusting half a list.
    state.set_mirrored_entries(goal.id, std::move(found));
  }
  for (const FactoryCardEntry* entry : candidates) {
    if (budget <= 0) return {};
    const auto known = state.mirrored_entries(goal.id);
    if (known && known->contains(entry->id)) continue;
    std::optional<std::string> name;
    if (entry->person && entry->person->user && !entry->person->user->empty()) name = *entry->person->user;
    auto posted = post_issue_comment(client, repo, number, entry_comment(entry->id, entry->text, name));
    if (!posted) return std::unexpected(posted.error().error());
    budget = std::max(0, budget - 1);
    // Recorded only after the post succeeded, so a failed entry is still a candidate in the next
    // pass.
    state.add_mirrored_entry(goal.id, entry->id);
  }
  return {};
}

// Refreshes snapshots, mirrors the goals, then imports comments. A failed listing or read ends the
// pass with an error, while a goal that fails to mirror is only logged so that it does not hold up
// the others.
Result<void> mirror_goal_issues(const FactoryEngine& engine, const FactoryProject& project, int& budget, forge::GithubClient& client,
                                const std::string& repo, const std::vector<FactoryCard>& cards,
                                const std::vector<std::pair<FactoryCard, std::uint64_t>>& linked) {
  auto hub = forge_sync_hub(engine);
  if (!hub) return fail("the factory's forge sync is not set up on this node");
  IssueSyncState& state = hub->issues();
  // Taken before any request: both cursors derive from it, so changes made while the pass runs
  // fall into the next listing.
  const Timestamp now = Timestamp::now();
  std::vector<std::pair<FactoryCard, std::uint64_t>> goals;
  for (const auto& goal : linked)
    if (!(goal.first.column == FactoryColumn::Done && goal.first.updated_at.seconds() <= now.seconds() - kDoneGoalDays * 86400))
      goals.push_back(goal);
  const std::optional<std::string> login = factory_login(client);

  std::map<std::uint64_t, SyncedIssue> changed;
  // Without a cursor there is no listing, and the goals' issues come from the single reads below.
  if (const auto cursor = state.issue_cursor(project.id)) {
    for (std::size_t page = 1; page <= kListPages; ++page) {
      auto reply = forge::github_get_json(
          client, fmt::format("/repos/{}/issues?labels={}&state=all&sort=updated&direction=asc&per_page=100&page={}&since={}", repo,
                              kFactoryLabel, page, query_time(*cursor)));
      if (!reply) return std::unexpected(in_context(std::move(reply.error()), "could not list the changed issues of " + repo));
      if (!reply->value.is_array()) break;
      for (const auto& e : reply->value.as_array())
        if (auto issue = read_github_issue(e, login)) changed[issue->number] = std::move(*issue);
      if (reply->value.as_array().size() < 100) break;
    }
  }
  // Issues neither just listed nor held as snapshots, at most 30 a pass. With 65 of them, 30 are
  // read now; the others have no snapshot, are skipped below and wait for later passes. The search
  // keeps an issue linked by two goals from being read twice.
  std::vector<std::uint64_t> unread;
  for (const auto& [goal, number] : goals) {
    if (unread.size() == kGoalIssueReads) break;
    if (!changed.contains(number) && !state.issue_snapshot(project.id, number) &&
        std::find(unread.begin(), unread.end(), number) == unread.end())
      unread.push_back(number);
  }
  for (const std::uint64_t number : unread) {
    auto reply = forge::github_get_json(client, fmt::format("/repos/{}/issues/{}", repo, number));
    if (!reply) return std::unexpected(in_context(std::move(reply.error()), fmt::format("could not read {}#{}", repo, number)));
    if (auto issue = read_github_issue(reply->value, login)) changed[issue->number] = std::move(*issue);
  }
  for (const auto& [number, issue] : changed) state.keep_issue_snapshot(project.id, issue);
  state.set_issue_cursor(project.id, seconds_before(now, kCursorTrail));

  for (const auto& [goal, number] : goals) {
    if (budget <= 0) break;
    auto snapshot = state.issue_snapshot(project.id, number);
    if (!snapshot) continue;
    // A finished goal whose closed issue carries no marker was never mirrored, so its issue is
    // left untouched.
    if (goal.column == FactoryColumn::Done && !snapshot->open && !read_mirror_marker(snapshot->body)) continue;
    if (auto mirrored = mirror_goal_issue(engine, client, repo, goal, cards, std::move(*snapshot), project.id, budget); !mirrored)
      goal_log().warn("factory goal mirror failed", {kv("card_id", goal.id.to_string()), kv("repo", repo), kv("issue", number),
                                                     kv("error", mirrored.error().to_string())});
  }

  // New comments of trusted people on goal issues become entries of the goals' journals.
  const Timestamp since = state.comment_cursor(project.id).value_or(seconds_before(now, kFirstCommentWindow));
  // Built from `cards`, not `goals`, so goals Done for more than 14 days still take comments. The
  // pointers refer into `cards`, which outlives the map; if two cards name one issue, the later
  // wins.
  std::map<std::uint64_t, const FactoryCard*> by_issue;
  for (const auto& c : cards) {
    const auto* issue = c.source ? std::get_if<FactorySource::Issue>(&c.source->v) : nullptr;
    if (c.project_id == project.id && !c.removed && !c.parent_id && issue) by_issue[issue->number] = &c;
  }
  if (auto db = engine.store(); !db) return std::unexpected(std::move(db.error()));
  for (std::size_t page = 1; page <= kListPages; ++page) {
    auto reply = forge::github_get_json(client, fmt::format("/repos/{}/issues/comments?sort=updated&direction=asc&per_page=100&page={}&since={}",
                                                            repo, page, query_time(since)));
    if (!reply) return std::unexpected(in_context(std::move(reply.error()), "could not list the new comments of " + repo));
    if (!reply->value.is_array()) break;
    for (const auto& element : reply->value.as_array()) {
      auto comment = read_issue_comment(element);
      if (!comment) continue;
      auto goal = by_issue.find(comment->issue);
      // A comment with an entry id stands for a journal entry already posted. It is noted as
      // mirrored and not imported, or the entry would return as a second one.
      if (auto marked = entry_id_of_comment(comment->body)) {
        if (goal != by_issue.end()) state.add_mirrored_entry(goal->second->id, *marked);
        continue;
      }
      const bool trusted = comment->association == "COLLABORATOR" || comment->association == "MEMBER" || comment->association == "OWNER";
      // The login is compared without regard to case, and only when it is known.
      if ((login && text::iequals_ascii(*login, comment->login)) || comment->bot || is_factory_comment(comment->body) || !trusted ||
          goal == by_issue.end())
        continue;
      // The id depends only on the repository and comment id, so a comment listed again, through
      // the cursor overlap or after an edit, is found in the journal and skipped. The text first
      // imported stays.
      const Uuid entry_id = comment_entry_id(repo, comment->id);
      auto journal = load_card_journal(engine, goal->second->id);
      if (!journal) return std::unexpected(std::move(journal.error()));
      if (std::any_of(journal->begin(), journal->end(), [&](const FactoryCardEntry& e) { return e.id == entry_id; })) continue;
      FactoryCardEntry entry;
      entry.id = entry_id;
      entry.card_id = goal->second->id;
      entry.project_id = project.id;
      entry.kind = FactoryEntryKind::Comment;
      // This author kind also keeps the entry from going back to the issue, since only entries by
      // the Owner are posted there.
      entry.author.v = FactoryEntryAuthor::Github{comment->login};
      entry.text = cut_chars(comment->body, kImportedCommentChars);
      entry.at = comment->created_at;
      // A failure returns before the cursor moves, so the comment is listed again next time.
      if (auto added = add_card_entry(engine, entry); !added) return added;
      goal_log().info("factory goal took a comment from its issue",
                      {kv("card_id", goal->second->id.to_string()), kv("repo", repo), kv("issue", comment->issue)});
    }
    if (reply->value.as_array().size() < 100) break;
  }
  state.set_comment_cursor(project.id, seconds_before(now, kCursorTrail));
  return {};
}

}  // namespace wendro::factory
