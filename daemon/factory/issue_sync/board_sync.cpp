/*
 * Brings linked boards into step with their repository's issue listing. sync_boards picks the
 * boards to sync and finds each one's project; sync_board then fetches one listing and uses it for
 * import, labels and closed issues, in that order. Cards are loaded after the import so that new
 * ones take part in the later steps. The hub carries what must last between rounds: the labels
 * last seen for each card and whether a board may be synced again.
 */
#include "daemon/factory/issue_sync/board_sync.hpp"

#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/cards/issue_links.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/issue_sync/claims.hpp"
#include "daemon/factory/issue_sync/hub.hpp"
#include "daemon/factory/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {

using log::kv;

namespace {

// Null when the card has no source or comes from something other than an issue. The pointer leads
// into the card, so it is valid only while that card lives and its source is unchanged.
const std::uint64_t* issue_number(const FactoryCard& card) {
  if (!card.source) return nullptr;
  const auto* issue = std::get_if<FactorySource::Issue>(&card.source->v);
  return issue ? &issue->number : nullptr;
}

bool carries_label(const ListedIssue& issue, std::string_view label) {
  for (const auto& l : issue.labels)
    if (text::iequals_ascii(l, label)) return true;
  return false;
}

// The GitHub accounts whose boards this node syncs: those it hosts, or every one on a node that
// does not know its own id.
std::set<Uuid> hosted_github_accounts(const FactoryEngine& engine) {
  std::set<Uuid> out;
  for (const auto& account : engine.forge_accounts()) {
    if (account.kind != FactoryEngine::ForgeAccount::Kind::Github) continue;
    if (engine.node_id() && account.host_node_id != *engine.node_id()) continue;
    out.insert(account.id);
  }
  return out;
}

}  // namespace

// Each card gets a three-way merge: its own labels, the issue's labels now, and the issue's labels
// as the hub last recorded them. The last set is what tells a label a person added from one the
// issue has since lost.
Result<void> take_issue_labels(const FactoryEngine& engine, const FactoryProjectBoard& board, const std::vector<ListedIssue>& issues,
                               const std::vector<FactoryCard>& cards) {
  auto hub = forge_sync_hub(engine);
  if (!hub) return fail("the factory's forge sync is not set up on this node");
  // The map points into `issues`, which therefore must not change during the loop. Should a number
  // appear twice, emplace keeps the first.
  std::unordered_map<std::uint64_t, const ListedIssue*> by_number;
  for (const auto& issue : issues) by_number.emplace(issue.number, &issue);
  for (const auto& card : cards) {
    if (card.board_id != board.id || card.removed || card.claimed_by) continue;
    const std::uint64_t* number = issue_number(card);
    if (!number) continue;
    auto found = by_number.find(*number);
    // An issue missing from the listing says nothing about its labels, so the card keeps what it
    // has.
    if (found == by_number.end()) continue;
    std::vector<std::string> fresh;
    for (const auto& label : found->second->labels)
      if (!factory_label(label)) fresh.push_back(label);
    // Records the current set and hands back the one before it, in one call. It runs even when the
    // card turns out unchanged, so the next round compares with today's labels.
    auto old = hub->swap_issue_labels(card.id, fresh);
    auto labels = merge_issue_labels(card.labels, fresh, old);
    // Spares a write, and the log line, on rounds where nothing changed.
    if (labels == card.labels) continue;
    FactoryCard changed = card;
    changed.labels = std::move(labels);
    auto stored = store_card(engine, std::move(changed));
    if (!stored) return std::unexpected(std::move(stored.error()));
    factory_log().info("factory card took its issue's labels",
                       {kv("card_id", card.id.to_string()), kv("board_id", board.id.to_string()), kv("issue", *number)});
  }
  return {};
}

Result<void> sync_board(const FactoryEngine& engine, const FactoryProject& project, const FactoryProjectBoard& board) {
  // A board without a link has nothing to sync, which counts as success.
  if (!board.link) return {};
  const FactoryIssueLink& link = *board.link;
  auto hub = forge_sync_hub(engine);
  if (!hub || !hub->services().list_repo_issues) return fail("this node cannot list a repository's issues");
  auto listed = hub->services().list_repo_issues(link.account_id, link.repo);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::set<std::uint64_t> open;
  for (const auto& issue : listed->issues) open.insert(issue.number);

  // Without a link label every listed issue is a candidate; with one, only those carrying it,
  // letter case ignored.
  if (link.auto_import) {
    std::vector<ListedIssue> candidates;
    for (const auto& issue : listed->issues)
      if (!link.label || carries_label(issue, *link.label)) candidates.push_back(issue);
    auto imported = import_issue_cards(engine, project, board, candidates);
    if (!imported) return std::unexpected(std::move(imported.error()));
    // Works on the cards the import returned, so it can only follow a successful import.
    link_imported_cards(engine, board, imported->cards, candidates, hub->services().issue_dependencies);
  }

  auto cards = load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  if (auto labelled = take_issue_labels(engine, board, listed->issues, *cards); !labelled) return labelled;
  // A partial listing cannot tell a closed issue from one beyond its end.
  if (listed->truncated) return {};

  for (const auto& card : *cards) {
    // The label step changed only cards whose issue is listed, and this loop moves only cards
    // whose issue is not, so the copies loaded before that step are still current here. Cards
    // already in Done are left out, or each round would move them again.
    if (card.board_id != board.id || card.removed || card.column == FactoryColumn::Done || card.claimed_by) continue;
    const std::uint64_t* number = issue_number(card);
    if (!number || open.contains(*number)) continue;
    // Asked for anew for each card, because the card stored just before has changed what the next
    // rank in Done is.
    auto rank = next_column_rank(engine, board.id, FactoryColumn::Done);
    if (!rank) return std::unexpected(std::move(rank.error()));
    FactoryCard moved = card;
    moved.column = FactoryColumn::Done;
    moved.rank = std::move(*rank);
    // The note text is a named constant and not a literal, hence the runtime format. Issue 12
    // gives "Issue #12 was closed on GitHub."
    moved.note = fmt::format(fmt::runtime(kClosedIssueNote), *number);
    auto stored = store_card(engine, std::move(moved));
    if (!stored) return std::unexpected(std::move(stored.error()));
  }
  return {};
}

void sync_boards(const FactoryEngine& engine) {
  auto unreadable = [](const Error& error) {
    factory_log().warn("factory board sync could not read the boards", {kv("error", error.to_string())});
  };
  auto hub = forge_sync_hub(engine);
  if (!hub) return;
  auto projects = load_projects(engine);
  if (!projects) return unreadable(projects.error());
  auto boards = load_boards(engine);
  if (!boards) return unreadable(boards.error());
  const std::set<Uuid> hosted = hosted_github_accounts(engine);
  for (const auto& board : *boards) {
    if (board.removed || !board.link || hosted.empty() || !hosted.contains(board.link->account_id)) continue;
    const FactoryProject* project = nullptr;
    for (const auto& p : *projects)
      if (p.id == board.project_id && !p.removed) {
        project = &p;
        break;
      }
    // begin_board_sync is asked last, so a board whose project is missing or removed does not
    // reach it. A refusal means the board is not to be synced this round.
    if (!project || !hub->begin_board_sync(board.id)) continue;
    if (auto synced = sync_board(engine, *project, board); !synced)
      factory_log().debug("factory board sync failed", {kv("board_id", board.id.to_string()), kv("error", synced.error().to_string())});
  }
}

}  // namespace wendro::factory
