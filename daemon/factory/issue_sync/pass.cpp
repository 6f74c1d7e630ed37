/*
 * Runs the periodic GitHub side of the factory's issue sync, from coroutines down to one blocking
 * function per project. sync_issues picks the projects and passes one budget counter by reference
 * through sync_project_issues, which resolves the credential and client, into sync_with_client,
 * which makes the changes. There the order matters: the board link is stored before cards are
 * checked against it, and ended runs give up their claims before cards are tested for being
 * claimed. Columns already mirrored are remembered in the hub's issue state, so an issue whose
 * card has not moved is skipped before its labels are read.
 */
#include "daemon/factory/issue_sync/pass.hpp"

#include <set>

#include <fmt/format.h>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/intake/intake.hpp"
#include "daemon/factory/forge/github_change_requests.hpp"
#include "daemon/factory/forge/run_forge.hpp"
#include "daemon/factory/issue_sync/board_sync.hpp"
#include "daemon/factory/issue_sync/claims.hpp"
#include "daemon/factory/issue_sync/claims_card_issue.hpp"
#include "daemon/factory/issue_sync/goal_sync.hpp"
#include "daemon/factory/issue_sync/hub.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/projects/board_links.hpp"
#include "daemon/factory/runs/items.hpp"
#include "daemon/factory/stages/forge/forge_run.hpp"

namespace wendro::factory {

using log::kv;

namespace {

const log::Log& issue_sync_log() {
  static const log::Log instance("wendro_daemon::factory::issue_sync");
  return instance;
}

std::optional<std::string_view> released_reason(FactoryState state) {
  switch (state) {
    case FactoryState::Merged: return "merged";
    case FactoryState::Failed: return "failed";
    case FactoryState::Abandoned: return "stopped";
    default: return std::nullopt;
  }
}

// Columns outside these three are mirrored only while a hold or a run claims the card, which
// sync_with_client checks separately.
bool mirrored_always(FactoryColumn column) {
  return column == FactoryColumn::Backlog || column == FactoryColumn::Ready || column == FactoryColumn::Done;
}

Result<void> lift(forge::ForgeError error) { return std::unexpected(error.error()); }

// Entries without a string name are skipped and a reply that is not an array gives an empty list,
// so an unexpected shape reads as an issue with no labels.
std::vector<std::string> label_names(const json::Value& reply) {
  std::vector<std::string> out;
  if (!reply.is_array()) return out;
  for (const auto& label : reply.as_array()) {
    const json::Value* name = label.is_object() ? label.find("name") : nullptr;
    if (name && name->is_string()) out.push_back(name->as_string());
  }
  return out;
}

// The project's work once its GitHub client is made: blocking.
Result<void> sync_with_client(const FactoryEngine& engine, ForgeSyncHub& hub, forge::GithubClient& client, const FactoryProject& project,
                              const Uuid& account_id, const std::string& repo, int& budget) {
  // The main board follows the repository's issues from the first time it is seen unlinked.
  auto board = load_board(engine, project.id);
  if (!board) return std::unexpected(std::move(board.error()));
  // Only a board with no link is changed, so a link made to anything else stays. Storing it is not
  // a change on GitHub and takes nothing from the budget.
  if (*board && !(*board)->link) {
    FactoryProjectBoard linked = **board;
    linked.link = FactoryIssueLink{account_id, repo, true, std::nullopt};
    linked.updated_at = next_stamp_after(linked.updated_at);
    if (auto saved = store_board(engine, linked); !saved) return saved;
    issue_sync_log().info("factory linked the main board to its repository's issues",
                          {kv("project_id", project.id.to_string()), kv("repo", repo)});
  }

  auto runs = factory_project_items(engine, project.id);
  if (!runs) return std::unexpected(std::move(runs.error()));
  for (auto& run : *runs) {
    const auto reason = released_reason(run.item.state);
    if (!run.internal.claim_comment_id || run.internal.claim_released || !reason || budget <= 0) continue;
    const std::string text = released_claim_comment(local_host_name(), *reason, ClaimIds{account_id, run.item.card_id, run.item.id});
    // The comment is edited before the release is recorded: if the edit fails, the run still
    // counts as unreleased and is tried again, whereas a release recorded first would make later
    // passes skip a comment that was never changed.
    if (auto released = edit_claim_comment(client, repo, *run.internal.claim_comment_id, text); !released)
      return lift(std::move(released.error()));
    --budget;
    // The run may have been stored again while the comment was edited: the release is recorded
    // on the run as it is stored under its mark. A run busy just now keeps its claim unrecorded,
    // and the next pass edits the comment to the same text again.
    if (!engine.try_mark_inflight(run.item.id)) continue;
    // Declared only after the mark was won, so it never clears another holder's mark; its
    // destructor gives the mark back on each way out of this iteration, including the early
    // returns and the continue below.
    struct Clear {
      const FactoryEngine& engine;
      Uuid id;
      ~Clear() { engine.clear_inflight(id); }
    } clear{engine, run.item.id};
    auto latest = load_run(engine, run.item.id);
    if (!latest) return std::unexpected(std::move(latest.error()));
    if (!*latest) continue;
    StoredRun& stored = **latest;
    stored.internal.claim_released = true;
    if (auto saved = save_item(engine, stored.item, stored.internal); !saved) return saved;
    // The copy in the list is replaced because the claimed test further down reads it; with the
    // old copy a card would still look claimed by a run that has just let go.
    run = std::move(stored);
  }

  const bool journal = card_journal_enabled(engine);
  auto cards = load_cards(engine);
  if (!cards) return std::unexpected(std::move(cards.error()));
  std::vector<std::pair<FactoryCard, std::uint64_t>> goals;
  for (const auto& card : *cards) {
    if (budget <= 0) break;
    if (card.project_id != project.id) continue;
    auto linked = board_links_repo(engine, project.source, card);
    if (!linked) return std::unexpected(std::move(linked.error()));
    if (!*linked) continue;
    const auto* issue = card.source ? std::get_if<FactorySource::Issue>(&card.source->v) : nullptr;
    // With the card journal, goals follow their issue through the goal mirror and their parts
    // get no issue of their own.
    if (journal && card.parent_id && !card.source) continue;
    if (journal && !card.parent_id && issue) {
      goals.emplace_back(card, issue->number);
      continue;
    }
    if (card.source && !issue) continue;
    if (!card.source) {
      if (card.column == FactoryColumn::Done) continue;
      // A run's claim step may be opening this card's issue right now: the card is read again
      // under its lock, and an issue it already got is not opened twice.
      auto filed = file_card_issue(engine, client, hub.issues(), repo, card.id);
      if (!filed) return lift(std::move(filed.error()));
      if (!filed->opened) continue;
      --budget;
      issue_sync_log().info("factory opened the issue of a card",
                            {kv("card_id", card.id.to_string()), kv("repo", repo), kv("issue", *filed->number)});
      continue;
    }
    const std::uint64_t number = issue->number;
    const auto recorded = hub.issues().labelled_column(card.id);
    // The record lives in memory, so after a restart it is empty and the labels are read once
    // more.
    if (recorded == card.column) continue;
    bool claimed = card.hold && card.hold->issue_claim;
    if (!claimed && card.run_id)
      for (const auto& run : *runs)
        if (run.item.id == *card.run_id && run.internal.claim_held && !run.internal.claim_released) claimed = true;
    if (!mirrored_always(card.column) && !claimed) continue;
    auto reply = forge::github_get_json(client, fmt::format("/repos/{}/issues/{}/labels?per_page=100", repo, number));
    if (!reply) return lift(std::move(reply.error()).context(fmt::format("could not read the labels of {}#{}", repo, number)));
    const auto labels = label_names(reply->value);
    // On first sight, an unclaimed issue that already has a status label keeps it, and the card's
    // column is only noted as the starting point. For a card in Ready this records Ready; when the
    // card later moves to Done the two differ, the record exists, and the labels are rewritten.
    if (issue_status_label(labels) && !recorded && !claimed) {
      hub.issues().issue_sync_insert(card.id, card.column);
      continue;
    }
    if (auto set = set_issue_column_labels(client, repo, number, labels, card.column); !set) return lift(std::move(set.error()));
    --budget;
    // Recorded only after the label change succeeded, so a failed write is repeated on a later
    // pass.
    hub.issues().issue_sync_insert(card.id, card.column);
  }
  if (!journal) return {};
  // The mirror gets every card of the project, including parts the loop skipped, while goals holds
  // just the ones whose issue number was found above.
  std::vector<FactoryCard> own;
  for (const auto& card : *cards)
    if (card.project_id == project.id) own.push_back(card);
  return mirror_goal_issues(engine, project, budget, client, repo, own, goals);
}

}  // namespace

boost::asio::awaitable<Result<void>> sync_project_issues(const FactoryEngine& engine, const FactoryProject& project, Uuid account_id,
                                                         std::string repo, int& budget) {
  auto hub = forge_sync_hub(engine);
  if (!hub || !hub->services().credentials) co_return fail("the factory's forge sync is not set up on this node");
  if (auto ok = check_repo_slug(repo); !ok) co_return ok;
  auto credential = co_await hub->services().credentials(account_id);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  if (credential->forge != FactoryForgeCredential::Forge::Github) co_return Result<void>{};
  auto client = github_client_for(*credential, hub->services().endpoints);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // The locals captured by reference live in this coroutine's frame, which stays in place while
  // the call below is awaited.
  auto work = [&] { return sync_with_client(engine, *hub, *client, project, account_id, repo, budget); };
  co_return co_await forge_call(*hub, std::move(work));
}

boost::asio::awaitable<void> sync_issues(const FactoryEngine& engine) {
  auto hub = forge_sync_hub(engine);
  // The hub is checked first, so an unbound sync does not use up the slot; a failed read of the
  // projects below does use it.
  if (!hub || !hub->issues().begin_pass()) co_return;
  auto projects = load_projects(engine);
  if (!projects) {
    issue_sync_log().warn("factory issue sync could not read the projects", {kv("error", projects.error().to_string())});
    co_return;
  }
  std::set<Uuid> hosted;
  // With no node id set, each GitHub account counts as hosted here.
  for (const auto& account : engine.forge_accounts())
    if (account.kind == FactoryEngine::ForgeAccount::Kind::Github && (!engine.node_id() || account.host_node_id == *engine.node_id()))
      hosted.insert(account.id);
  // One counter serves the whole pass in project order: if the first project makes 15 of the 20
  // changes, the rest share 5.
  int budget = kIssueSyncBudget;
  for (const auto& project : *projects) {
    const auto* source = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
    if (project.removed || !source || !hosted.contains(source->account_id) || budget <= 0) continue;
    auto synced = co_await sync_project_issues(engine, project, source->account_id, source->repo, budget);
    // A failed project is logged and the loop goes on to the next; what it already spent stays
    // spent.
    if (!synced)
      issue_sync_log().debug("factory issue sync failed", {kv("project_id", project.id.to_string()), kv("error", synced.error().to_string())});
  }
}

// The pointer is taken by value so that this coroutine shares ownership of the engine across its
// suspensions.
boost::asio::awaitable<void> forge_sync_step(std::shared_ptr<FactoryEngine> engine) {
  auto hub = forge_sync_hub(*engine);
  if (!hub) co_return;
  // The runs the owner just stopped let go of their issues now, not at the next issue pass.
  co_await release_stopped_claims(*engine);
  for (const auto& account : engine->forge_accounts())
    if (account.kind == FactoryEngine::ForgeAccount::Kind::Github && engine->is_this_node(account.host_node_id))
      co_await intake_pass(*engine, account.id);
  auto boards = [&engine] {
    sync_boards(*engine);
    return true;
  };
  (void)co_await forge_call(*hub, std::move(boards));
  co_await sync_issues(*engine);
}

}  // namespace wendro::factory
