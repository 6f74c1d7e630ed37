/*
 * Moves a card to another project in two phases: the stored record first, then the old repository.
 * relocate_card runs move_card_record, which checks the move, abandons runs waiting on the owner,
 * rewrites the card and gathers in MovedCard what is left to tidy; an error there is the caller's
 * error. tidy_old_repository then comments on the old issue and deletes leftover branches, and its
 * failures come back as notes because the card has already moved. propose_relocation stands apart:
 * it only words advice for the owner and changes nothing.
 */
#include "daemon/factory/runs/relocate.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/forge/forge_handle.hpp"
#include "daemon/factory/forge/github_change_requests.hpp"
#include "daemon/factory/forge/run_access.hpp"
#include "daemon/factory/forge/run_forge.hpp"
#include "daemon/factory/issue_sync/sync.hpp"
#include "daemon/factory/mirror/forge_mirror.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "daemon/forge/factory/git_credential.hpp"
#include "daemon/forge/factory/pull_requests.hpp"
#include "daemon/forge/github/api/client.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;
using S = FactoryState;

// Null for a project whose source is not a forge, such as a folder; callers use that to skip forge
// work.
const FactoryProjectSource::Forge* forge_of(const FactoryProject& p) {
  return std::get_if<FactoryProjectSource::Forge>(&p.source.v);
}

// WaitingOwner counts as not active although such a run is not over: it does not block a move, and
// move_card_record abandons it instead.
bool is_active(FactoryState s) { return s != S::Merged && s != S::WaitingOwner && s != S::Failed && s != S::Abandoned; }

}  // namespace

// Changes nothing and returns the first reason against the move, so the order decides which
// message the owner sees. live_run must already cover all runs of the card.
Result<void> check_card_move(const FactoryCard& card, const FactoryProject& from, const FactoryProject& to, bool live_run) {
  if (card.removed) return fail("the card was deleted");
  if (from.id == to.id) return failf("the card is already on {}", to.name);
  if (live_run) return fail("stop the card's run before moving it to another project");
  if (card.hold) return fail("release the card before moving it to another project");
  if (card.proposal) return fail("a project proposal stays on its project: approve or delete it");
  // Accounts are compared only when both projects are on a forge; a move to or from a folder
  // project passes this test.
  const auto *a = forge_of(from), *b = forge_of(to);
  if (a && b && a->account_id != b->account_id) return fail("a card moves only between projects of the same factory account");
  return {};
}

// Works on its own copy and stores nothing. It clears what ties the card to the old project: the
// issue, parent, dependencies, current run, claim, note and run count. The card starts in Backlog
// at the given rank.
FactoryCard card_moved_to_project(FactoryCard card, const FactoryProject& to, std::string rank, const std::optional<std::string>& former) {
  card.project_id = to.id;
  // The new project's id also serves as the board id, so the card lands on that project's own
  // board even if it came from another one.
  card.board_id = to.id;
  card.column = FactoryColumn::Backlog;
  card.rank = std::move(rank);
  card.source.reset();
  card.parent_id.reset();
  card.run_id.reset();
  card.claimed_by.reset();
  card.note.reset();
  card.depends_on.clear();
  card.runs = 0;
  // A folder project does not keep the card's chosen account; for other sources the choice moves
  // along.
  if (std::holds_alternative<FactoryProjectSource::Folder>(to.source.v)) card.run_as_user.reset();
  // With former "acme/app#12", the body "Fix login" plus trailing blank lines becomes "Fix login",
  // an empty line and "Moved from acme/app#12." A blank body becomes that line alone. Since the
  // source is reset above, this text keeps the reference to the old issue.
  if (former) {
    const std::string line = fmt::format("Moved from {}.", *former);
    std::string body(card.body);
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.pop_back();
    card.body = text::trim_unicode_space(body).empty() ? line : body + "\n\n" + line;
  }
  return card;
}

// Sorts the card's runs by what a move has to do with them: waiting runs to abandon, failed runs
// whose clones go, and branches to delete. A run can be in two lists, for example a failed run
// with a pushed branch.
RelocationInventory relocation_inventory(const std::vector<StoredRun>& runs, const Uuid& card_id) {
  RelocationInventory out;
  for (const auto& [item, internal] : runs) {
    if (item.card_id != card_id) continue;
    if (item.state == S::WaitingOwner) out.waiting.push_back(item.id);
    // The account is kept with the id because remove_run_clone needs both; a run without its own
    // account falls back to kFactoryAccount.
    if (item.state == S::Failed) out.failed.emplace_back(item.id, internal.run_as.value_or(std::string(kFactoryAccount)));
    const bool ended = item.state == S::WaitingOwner || item.state == S::Failed || item.state == S::Abandoned;
    // Only a pushed branch without a pull request is listed, so a branch that a pull request rests
    // on stays. Waiting runs count as ended here because the move abandons them.
    if (ended && internal.pushed_sha && !item.pull_number && item.branch) out.branches.push_back(*item.branch);
  }
  // Two runs may have used the same branch. unique drops only neighbouring duplicates, so the sort
  // has to come first.
  std::sort(out.branches.begin(), out.branches.end());
  out.branches.erase(std::unique(out.branches.begin(), out.branches.end()), out.branches.end());
  return out;
}

namespace {

// The limit applies to each branch's push, not to all of them together.
constexpr std::chrono::seconds kGitTimeout{600};

// The issue a card came from, in the repository its board links to.
struct OldIssue {
  std::string repo;
  std::uint64_t number = 0;
};

// What a stored move leaves to tidy in the old project's repository.
struct MovedCard {
  FactoryProject from, to;
  std::optional<OldIssue> issue;  // only when the board links to the old project's own repository
  std::vector<std::string> branches;
};

// Everything up to the stored card; nothing of the card has changed when this fails, except
// that runs waiting on the owner may already be abandoned.
Result<MovedCard> move_card_record(const FactoryEngine& engine, const Uuid& card_id, const Uuid& project_id,
                                   const std::optional<ClientIdentity>& person) {
  auto card = factory_card(engine, card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  auto from = runner_project(engine, card->project_id);
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = factory_project(engine, project_id);
  if (!to) return std::unexpected(std::move(to.error()));
  auto runs = all_factory_items(engine);
  if (!runs) return std::unexpected(std::move(runs.error()));
  bool live = false;
  // One active run of this card is enough to refuse the move; runs of other cards do not matter.
  for (const auto& run : *runs) live = live || (run.item.card_id == card_id && is_active(run.item.state));
  if (auto r = check_card_move(*card, *from, *to, live); !r) return std::unexpected(std::move(r.error()));
  // Taken before the abandons below, so it still shows which runs were waiting.
  const RelocationInventory inventory = relocation_inventory(*runs, card_id);
  // Comes after the check, so a refused move abandons nothing. The first failure stops the move,
  // though runs abandoned before it stay abandoned.
  for (const auto& waiting : inventory.waiting)
    if (auto r = with_item_guard(engine, from->id, waiting, FactoryItemActionKind::Abandon, person); !r)
      return std::unexpected(std::move(r.error()).context(fmt::format("could not stop the card's run {}", waiting.to_string())));
  // The old issue lives where the card's board links to, else in the old project's repository.
  auto board = load_board(engine, card->board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  // A deleted board counts as no board, so its link is not used to find the old issue.
  std::optional<FactoryProjectBoard> old_board;
  if (*board && !(*board)->removed) old_board = std::move(**board);
  auto rank = next_column_rank(engine, to->id, FactoryColumn::Backlog);
  if (!rank) return std::unexpected(std::move(rank.error()));
  // The abandons above go through other code that may store the card, so the update starts from a
  // fresh copy and not from the one read at the start.
  auto again = factory_card(engine, card_id);
  if (!again) return std::unexpected(std::move(again.error()));
  std::optional<OldIssue> old_issue;
  const auto* issue = again->source ? std::get_if<FactorySource::Issue>(&again->source->v) : nullptr;
  // The linked repository wins over the project's own: an issue number only has meaning in the
  // repository it was synced from. With neither, there is no old issue and the body gets no line
  // about it.
  if (issue && old_board && old_board->link) old_issue = OldIssue{old_board->link->repo, issue->number};
  else if (issue && forge_of(*from)) old_issue = OldIssue{forge_of(*from)->repo, issue->number};
  std::optional<std::string> former;
  if (old_issue) former = fmt::format("{}#{}", old_issue->repo, old_issue->number);
  if (auto r = update_card(engine, card_moved_to_project(std::move(*again), *to, std::move(*rank), former), true, true, person); !r)
    return std::unexpected(std::move(r.error()));
  // Clones go only once the card is stored, so a failed update leaves them on disk.
  for (const auto& [run_id, account] : inventory.failed) remove_run_clone(engine, run_id, account);
  static const log::Log relocate_log("wendro_daemon::factory::relocate");
  relocate_log.info("factory moved a card to another project",
                    {kv("card_id", card_id.to_string()), kv("from", from->id.to_string()), kv("to", to->id.to_string())});
  // from and to are moved out here, so the code below has to use out.from. The issue starts as
  // none and is filled in only when the board check passes; the branches are passed on either way.
  MovedCard out{std::move(*from), std::move(*to), std::nullopt, inventory.branches};
  // Only an issue of the old project's own repository is the factory's to close.
  if (old_issue && board_links_project_repo(out.from, old_board)) out.issue = std::move(old_issue);
  return out;
}

// The comment that points at the new project, then the issue closed; an Azure DevOps work item
// gets the comment and stays open.
boost::asio::awaitable<Result<void>> comment_on_old_issue(const RunForgeAccess& access, const FactoryForgeCredential& credential,
                                                          const OldIssue& issue, const std::string& message) {
  // Other forges go through the client held in the credential, where a single call both comments
  // and closes. GitHub takes two separate requests further down.
  if (credential.forge != FactoryForgeCredential::Forge::Github) {
    if (!credential.handle) co_return fail("the forge account was read without its client");
    forge::FactoryForge handle = credential.handle->forge;  // a client is not shared between calls
    // The lambda captures by reference; this is sound because the coroutine awaits the call, which
    // keeps the handle, issue and message alive in its frame.
    co_return co_await forge_call(access, [&]() -> Result<void> {
      auto done = forge::forge_comment_and_close_issue(handle, issue.repo, message, issue.number);
      if (!done) return std::unexpected(done.error().error());
      return {};
    });
  }
  auto client = github_client_for(credential, access.endpoints);
  if (!client) co_return std::unexpected(std::move(client.error()));
  co_return co_await forge_call(access, [&]() -> Result<void> {
    // The slug goes straight into the request path, so its form is checked before the first
    // request.
    if (auto ok = check_repo_slug(issue.repo); !ok) return ok;
    const std::string path = fmt::format("/repos/{}/issues/{}", issue.repo, issue.number);
    json::Value note(json::Object{{"body", json::Value(message)}});
    // The comment goes first, and a failure returns before the close, so the issue is not closed
    // without a pointer to its new place.
    if (auto posted = forge::github_send(*client, "POST", path + "/comments", note, false); !posted)
      return std::unexpected(Error(posted.error().error()).context("could not comment on the issue"));
    json::Value closed(json::Object{{"state", json::Value("closed")}, {"state_reason", json::Value("completed")}});
    if (auto sent = forge::github_send(*client, "PATCH", path, closed, false); !sent)
      return std::unexpected(Error(sent.error().error()).context("could not close the issue"));
    return {};
  });
}

// Each branch deleted on the forge through the old repository's mirror, in order; one the
// forge no longer has counts as deleted. The first other failure stops the rest.
boost::asio::awaitable<Result<void>> delete_old_branches(const FactoryEngine& engine, const FactoryForgeCredential& credential,
                                                         const std::string& repo, const std::vector<std::string>& branches) {
  const std::filesystem::path factory_dir = engine.factory_dir();
  auto mirror = co_await ensure_mirror(factory_dir, credential, repo);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  auto git = forge::forge_git_credential(credential);
  if (!git) co_return std::unexpected(std::move(git.error()));
  const std::optional<forge::GitCredential> header = std::move(*git);
  for (const std::string& branch : branches) {
    // A push with nothing before the colon deletes the remote branch: for "run-7" the argument is
    // ":refs/heads/run-7". The full ref name keeps a tag of the same name from being meant.
    std::vector<std::string> args = {"push", "--quiet", "origin", ":refs/heads/" + branch};
    auto pushed = co_await run_git(*mirror, std::move(args), kGitTimeout, header);
    // An error here means git gave no result; a git that ran and refused is handled below through
    // ok and its output.
    if (!pushed) co_return std::unexpected(std::move(pushed.error()));
    if (pushed->ok) continue;
    const std::string output = pushed->err + pushed->out;
    // This is git's own wording for a branch that is already gone, so repeating a partly finished
    // tidy gets past the branches deleted before.
    if (output.find("remote ref does not exist") != std::string::npos) continue;
    co_return failf("could not delete {}: {}", branch, text::trim_unicode_space(output));
  }
  co_return Result<void>{};
}

// Best effort: each failure is a note, and the move stands whatever happens here.
boost::asio::awaitable<std::vector<std::string>> tidy_old_repository(const FactoryEngine& engine, MovedCard moved) {
  std::vector<std::string> notes;
  const auto* forge = forge_of(moved.from);
  // Without a forge, or with neither an issue nor branches, it returns before reading any
  // credentials.
  if (!forge || (!moved.issue && moved.branches.empty())) co_return notes;
  auto access = run_forge_of(engine);
  if (!access) {
    notes.push_back(fmt::format("the old repository was not tidied ({})", access.error().to_string()));
    co_return notes;
  }
  // The shared pointer stays in the coroutine's frame, so the access and its endpoints outlive
  // each await below.
  const std::shared_ptr<const RunForgeAccess> held = std::move(*access);
  const Uuid account = forge->account_id;
  auto credential = co_await held->credentials(account);
  if (!credential) {
    notes.push_back(fmt::format("the old repository was not tidied ({})", credential.error().to_string()));
    co_return notes;
  }
  if (moved.issue) {
    const std::string message = fmt::format("Moved by the Wendro factory to the project {}: the work continues there.", moved.to.name);
    const OldIssue issue = *moved.issue;
    auto commented = co_await comment_on_old_issue(*held, *credential, issue, message);
    if (!commented) notes.push_back(fmt::format("{}#{} stays open ({})", issue.repo, issue.number, commented.error().to_string()));
  }
  // Does not depend on the issue step: branches are still deleted when the comment or the close
  // failed, and each step adds its own note.
  if (!moved.branches.empty()) {
    const std::string repo = forge->repo;
    auto deleted = co_await delete_old_branches(engine, *credential, repo, moved.branches);
    if (!deleted) notes.push_back(fmt::format("old branches stay ({})", deleted.error().to_string()));
  }
  co_return notes;
}

}  // namespace

// The ids and person are taken by value because the coroutine may suspend; engine is a reference
// and must outlive it. An error means the move was not completed. A list, even one with notes,
// means the card has moved, and an empty list means there was nothing to report.
boost::asio::awaitable<Result<std::vector<std::string>>> relocate_card(const FactoryEngine& engine, Uuid card_id, Uuid project_id,
                                                                       std::optional<ClientIdentity> person) {
  auto moved = move_card_record(engine, card_id, project_id, person);
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  MovedCard done = std::move(*moved);
  co_return co_await tidy_old_repository(engine, std::move(done));
}

// Returns only a sentence for the owner. The run's project is loaded first, so a run whose project
// cannot be read gives an error instead of advice.
Result<std::string> propose_relocation(const FactoryEngine& engine, const FactoryItem& item, std::string_view repo) {
  auto project = factory_project(engine, item.project_id);
  if (!project) {
    Error e = std::move(project.error());
    return std::unexpected(std::move(e).context(fmt::format("the project of factory run {} is gone", item.id.to_string())));
  }
  auto projects = load_projects(engine);
  if (!projects) return std::unexpected(std::move(projects.error()));
  for (const FactoryProject& p : *projects) {
    const auto* forge = std::get_if<FactoryProjectSource::Forge>(&p.source.v);
    // Repository names are compared without regard to ASCII case, so "Acme/App" matches
    // "acme/app". Removed projects are passed over, and the first match in load order is the one
    // named.
    if (!p.removed && forge && text::iequals_ascii(forge->repo, repo))
      return fmt::format("the work belongs in {}: move the card to the project {} (Move to project)", repo, p.name);
  }
  // A folder project has no account to create the repository with: the owner adds the project.
  return fmt::format("the work belongs in {}, which has no factory project: add one and move the card there", repo);
}

}  // namespace wendro::factory
