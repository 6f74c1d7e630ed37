#include "daemon/factory/runs/relocate.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;
using S = FactoryState;

const FactoryProjectSource::Forge* forge_of(const FactoryProject& p) {
  return std::get_if<FactoryProjectSource::Forge>(&p.source.v);
}

bool is_active(FactoryState s) { return s != S::Merged && s != S::WaitingOwner && s != S::Failed && s != S::Abandoned; }

}  // namespace

Result<void> check_card_move(const FactoryCard& card, const FactoryProject& from, const FactoryProject& to, bool live_run) {
  if (card.removed) return fail("the card was deleted");
  if (from.id == to.id) return failf("the card is already on {}", to.name);
  if (live_run) return fail("stop the card's run before moving it to another project");
  if (card.hold) return fail("release the card before moving it to another project");
  if (card.proposal) return fail("a project proposal stays on its project: approve or delete it");
  const auto *a = forge_of(from), *b = forge_of(to);
  if (a && b && a->account_id != b->account_id) return fail("a card moves only between projects of the same factory account");
  return {};
}

FactoryCard card_moved_to_project(FactoryCard card, const FactoryProject& to, std::string rank, const std::optional<std::string>& former) {
  card.project_id = to.id;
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
  if (std::holds_alternative<FactoryProjectSource::Folder>(to.source.v)) card.run_as_user.reset();
  if (former) {
    const std::string line = fmt::format("Moved from {}.", *former);
    std::string body(card.body);
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.pop_back();
    card.body = text::trim_unicode_space(body).empty() ? line : body + "\n\n" + line;
  }
  return card;
}

RelocationInventory relocation_inventory(const std::vector<StoredRun>& runs, const Uuid& card_id) {
  RelocationInventory out;
  for (const auto& [item, internal] : runs) {
    if (item.card_id != card_id) continue;
    if (item.state == S::WaitingOwner) out.waiting.push_back(item.id);
    if (item.state == S::Failed) out.failed.emplace_back(item.id, internal.run_as.value_or(std::string(kFactoryAccount)));
    const bool ended = item.state == S::WaitingOwner || item.state == S::Failed || item.state == S::Abandoned;
    if (ended && internal.pushed_sha && !item.pull_number && item.branch) out.branches.push_back(*item.branch);
  }
  std::sort(out.branches.begin(), out.branches.end());
  out.branches.erase(std::unique(out.branches.begin(), out.branches.end()), out.branches.end());
  return out;
}

Result<std::vector<std::string>> move_card_to_project(const FactoryEngine& engine, const Uuid& card_id, const Uuid& project_id,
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
  for (const auto& run : *runs) live = live || (run.item.card_id == card_id && is_active(run.item.state));
  if (auto r = check_card_move(*card, *from, *to, live); !r) return std::unexpected(std::move(r.error()));
  const RelocationInventory inventory = relocation_inventory(*runs, card_id);
  for (const auto& waiting : inventory.waiting)
    if (auto r = with_item_guard(engine, from->id, waiting, FactoryItemActionKind::Abandon, person); !r)
      return std::unexpected(std::move(r.error()).context(fmt::format("could not stop the card's run {}", waiting.to_string())));
  auto rank = next_column_rank(engine, to->id, FactoryColumn::Backlog);
  if (!rank) return std::unexpected(std::move(rank.error()));
  auto again = factory_card(engine, card_id);
  if (!again) return std::unexpected(std::move(again.error()));
  std::optional<std::string> former;
  const auto* issue = again->source ? std::get_if<FactorySource::Issue>(&again->source->v) : nullptr;
  if (issue && forge_of(*from)) former = fmt::format("{}#{}", forge_of(*from)->repo, issue->number);
  if (auto r = update_card(engine, card_moved_to_project(std::move(*again), *to, std::move(*rank), former), true, true, person); !r)
    return std::unexpected(std::move(r.error()));
  for (const auto& [run_id, account] : inventory.failed) remove_run_clone(engine, run_id, account);
  static const log::Log relocate_log("wendro_daemon::factory::relocate");
  relocate_log.info("factory moved a card to another project",
                    {kv("card_id", card_id.to_string()), kv("from", from->id.to_string()), kv("to", to->id.to_string())});
  std::vector<std::string> notes;
  const bool close_issue = issue && forge_of(*from) && forge_of(*to) && forge_of(*from)->account_id == forge_of(*to)->account_id &&
                           text::iequals_ascii(forge_of(*from)->repo, forge_of(*to)->repo);
  if (close_issue || !inventory.branches.empty())
    notes.push_back("the old repository was not tidied (the factory reaches no forge or mirror on this node yet)");
  return notes;
}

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
    if (!p.removed && forge && text::iequals_ascii(forge->repo, repo))
      return fmt::format("the work belongs in {}: move the card to the project {} (Move to project)", repo, p.name);
  }
  // A folder project has no account to create the repository with: the owner adds the project.
  return fmt::format("the work belongs in {}, which has no factory project: add one and move the card there", repo);
}

}  // namespace wendro::factory
