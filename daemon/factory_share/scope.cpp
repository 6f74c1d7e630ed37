/*
 * Decides whether a partner's request stays inside a share, and builds the replies of the share
 * code. The check first gathers the projects the request touches, directly or through a card, run
 * or board, then tests each against the grant. After that come the rules on settings: who a
 * project or card runs as, and what stays with the owner. A refusal is returned as text and no
 * refusal as an empty optional, and a failed store read refuses too, so doubt never lets a request
 * through.
 */
#include "daemon/factory_share/scope.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "daemon/factory/engine/store_records.hpp"

namespace wendro::factory_share {

namespace cm = client_message;
using K = ClientMessageKind;

namespace {

template <class T>
bool contains(const std::vector<T>& list, const T& x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

std::string refused(const ClientMessage& request, std::string_view why) { return fmt::format("{} is refused: {}", request.name(), why); }

constexpr std::string_view kOutside = "it reaches outside the factory share";

// No user at all counts as not a partner user. Callers for which an absent user means no change
// test for that first.
bool partner_user(const daemon::FactoryShareIdentity& share, const std::optional<std::string>& user) {
  return user && contains(share.factory_users, *user);
}

// The partner's copy of a project keeps what only its owner decides.
std::optional<std::string> project_save_refusal(const daemon::FactoryShareIdentity& share, const ClientMessage& request,
                                                const FactoryProject& carried, const std::optional<FactoryProject>& stored) {
  // A full save must name a run user, because leaving it empty fails this test as well.
  if (!partner_user(share, carried.runner.run_as_user))
    return refused(request, "a shared project runs as one of the share's partner users");
  // For a known project the carried copy must equal the stored one in these fields, so a partner
  // may send them back unchanged.
  if (stored) {
    if (carried.source != stored->source || carried.delivery != stored->delivery || carried.runner.ops_user != stored->runner.ops_user ||
        carried.own_user_ack != stored->own_user_ack)
      return refused(request, "the project's source, delivery, ops account and own-account consent stay with its owner");
  } else if (carried.runner.ops_user || carried.own_user_ack) {
    // A new project has no stored copy to compare with, so these two fields must simply be unset.
    // Its source is checked by share_covers_project in the caller.
    return refused(request, "the project's ops account and own-account consent stay with its owner");
  }
  return std::nullopt;
}

std::optional<std::string> patch_refusal(const daemon::FactoryShareIdentity& share, const ClientMessage& request,
                                         const FactoryProjectPatch& patch) {
  // A patch holds only what it changes: an absent run user passes here, although the same gap in a
  // full save is refused.
  if (patch.run_as_user && !partner_user(share, patch.run_as_user))
    return refused(request, "a shared project runs as one of the share's partner users");
  if (patch.ops_user || patch.own_user_ack || patch.delivery)
    return refused(request, "the project's delivery, ops account and own-account consent stay with its owner");
  return std::nullopt;
}

// The kinds that start or drive a run: refused while the project would run as anyone but a
// partner user.
bool starts_work(K kind) { return kind == K::MoveFactoryCard || kind == K::FactoryItemAction || kind == K::ApproveFactoryPlan; }

}  // namespace

ServerMessage factory_reply(const ClientMessage& request, bool ok, std::string message) {
  if (ok) return factory::factory_result_reply(request, Result<std::string>(std::move(message)));
  return factory::factory_result_reply(request, Result<std::string>(fail(std::move(message))));
}

FactoryShareGrant grant_of(const daemon::FactoryShareIdentity& share) { return FactoryShareGrant{share.account_ids, share.project_ids}; }

// Removed projects and those shared from elsewhere are ruled out first, even when the grant lists
// their id. A project that is not listed is still covered when its forge account is: with account
// A shared, a project created from A later needs no update of the share.
bool share_covers_project(const FactoryShareGrant& grant, const FactoryProject& project) {
  if (project.removed || project.shared_from) return false;
  if (contains(grant.project_ids, project.id)) return true;
  const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
  return forge && contains(grant.account_ids, forge->account_id);
}

std::optional<std::string> share_request_refusal(const factory::FactoryEngine& engine, const daemon::FactoryShareIdentity& share,
                                                 const ClientMessage& request) {
  if (request.kind == K::Keepalive || request.kind == K::GetFactoryBoard) return std::nullopt;
  if (const auto* p = request.get<cm::RevokeFactoryShare>()) {
    if (p->share_id != share.share_id) return refused(request, "a factory share stops only itself");
    return std::nullopt;
  }
  const FactoryShareGrant grant = grant_of(share);
  const auto scope = factory_message_scope(request);
  // A set, so a project reached both by its own id and through a card is checked once.
  std::set<Uuid> projects;
  if (scope.project_id) projects.insert(*scope.project_id);
  // Adds the card's stored project to the set beside any project the request names. A request that
  // pairs shared project B with a card of unshared project A is therefore refused on A. An unknown
  // card adds nothing, and alone it leaves the set empty, which is refused below.
  auto note_card = [&](const Uuid& card_id) -> std::optional<std::string> {
    auto card = factory::load_card(engine, card_id);
    if (!card) return refused(request, card.error().to_string());
    if (*card) projects.insert((*card)->project_id);
    return std::nullopt;
  };
  if (scope.card_id)
    if (auto r = note_card(*scope.card_id)) return r;
  if (scope.item_id) {
    auto run = factory::load_run(engine, *scope.item_id);
    if (!run) return refused(request, run.error().to_string());
    if (*run) projects.insert((*run)->item.project_id);
  }
  if (const auto* p = request.get<cm::ImportFactoryIssues>()) {
    auto board = factory::load_board(engine, p->board_id);
    if (!board) return refused(request, board.error().to_string());
    // An import needs an existing board, so an unknown one is refused at once.
    if (!*board) return refused(request, kOutside);
    projects.insert((*board)->project_id);
  }
  if (const auto* p = request.get<cm::SaveFactoryProjectBoard>()) {
    auto board = factory::load_board(engine, p->board.id);
    if (!board) return refused(request, board.error().to_string());
    // An unknown board may be a new one and is let on. A known one adds its stored project, so a
    // save cannot take over the id of a board outside the share.
    if (*board) projects.insert((*board)->project_id);
  }
  if (projects.empty()) {
    // Only an account the share covers may stand alone (its repositories, an organisation's company).
    if (scope.account_id && contains(grant.account_ids, *scope.account_id)) return std::nullopt;
    return refused(request, kOutside);
  }
  // share_covers_project would also refuse a removed project, but only as out of scope; testing
  // here first gives the partner the real reason.
  if (const auto* save = request.get<cm::SaveFactoryProject>(); save && save->project.removed)
    return refused(request, "only the owner removes a shared project");
  for (const auto& id : projects) {
    auto stored = factory::load_project(engine, id);
    if (!stored) return refused(request, stored.error().to_string());
    const auto* save = request.get<cm::SaveFactoryProject>();
    if (*stored) {
      // Tests the project as stored, so a save cannot bring an outside project into the share by
      // carrying a shared account.
      if (!share_covers_project(grant, **stored)) return refused(request, kOutside);
    } else if (!save || save->project.id != id) {
      // An id with no stored project passes only when it is the very project being saved, that is,
      // a new one.
      return refused(request, kOutside);
    }
    if (save && save->project.id == id) {
      // The carried copy must be covered too: a new project has to use a shared account or an id
      // the share lists.
      if (!share_covers_project(grant, save->project)) return refused(request, kOutside);
      if (auto r = project_save_refusal(share, request, save->project, *stored)) return r;
    }
    // The save and patch rules limit only what a partner sets; the stored user may be one the
    // owner chose, so it is tested again before work starts.
    if (*stored && starts_work(request.kind) && !partner_user(share, (*stored)->runner.run_as_user))
      return refused(request, fmt::format("'{}' does not run as one of the share's partner users; its owner or you set one first",
                                          (*stored)->name));
  }
  if (const auto* p = request.get<cm::PatchFactoryProject>())
    if (auto r = patch_refusal(share, request, p->patch)) return r;
  // A card without a run user of its own passes.
  if (const auto* p = request.get<cm::SaveFactoryCard>())
    if (p->card.run_as_user && !partner_user(share, p->card.run_as_user))
      return refused(request, "a card of a shared project runs as one of the share's partner users");
  return std::nullopt;
}

}  // namespace wendro::factory_share
