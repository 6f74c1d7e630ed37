/*
 * Finds the requests that concern a project shared in from a partner and gets their answers from
 * that project's home. serve_share_matters is the entry and hands this node's own factory requests
 * to forward_to_share_home. That one derives a route from stored records, checks that the kind may
 * cross, then asks over the share's link or passes the request to the gateway node. An empty
 * optional from either coroutine means the caller serves the request itself.
 */
#include "daemon/factory_share/forward.hpp"

#include <fmt/format.h>

#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory_share/ask.hpp"
#include "daemon/factory_share/records.hpp"
#include "daemon/factory_share/registry.hpp"
#include "daemon/factory_share/requests.hpp"
#include "daemon/factory_share/scope.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"

#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/factory/factory.hpp"

namespace wendro::factory_share {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
using K = ClientMessageKind;

namespace {

constexpr std::string_view kSettingsStay = "its settings stay with them";
constexpr std::string_view kStandalone = "the project's runner node is remote but this daemon is standalone";

// Starting value for forward_timeout_for on the hop to the gateway node; a request sent straight
// over the link does not use it.
std::chrono::seconds base_timeout(K kind) {
  switch (kind) {
    case K::InspectFactoryProject: return std::chrono::seconds(175);
    case K::ListFactoryFiles:
    case K::ReadFactoryFile: return std::chrono::seconds(55);
    case K::SaveFactoryFile: return std::chrono::seconds(115);
    default: return std::chrono::seconds(25);
  }
}

bool settings_file(const FactoryFileRef& file) {
  return std::holds_alternative<FactoryFileRef::FactorySettings>(file.v) || std::holds_alternative<FactoryFileRef::LocalTeam>(file.v);
}

}  // namespace

// An allow list: a kind not named here falls to the default and is refused, so a new request kind
// cannot cross until a case is added. The list, read and save file requests depend on their
// payload too, and pass when it is absent.
std::optional<std::string_view> share_crossing_refusal(const ClientMessage& request) {
  switch (request.kind) {
    case K::ListFactoryRepos:
    case K::SaveFactoryProject:
    case K::PatchFactoryProject:
    case K::InspectFactoryProject:
    case K::DryRunFactoryProject:
    case K::GetFactoryRepoRules:
    case K::PublishFactoryRules:
    case K::SaveFactoryCard:
    case K::SaveFactoryProjectBoard:
    case K::ImportFactoryIssues:
    case K::MoveFactoryCard:
    case K::MoveFactoryCardToProject:
    case K::ApproveFactoryProposal:
    case K::HoldFactoryCard:
    case K::ReleaseFactoryCard:
    case K::GetFactoryCardJournal:
    case K::AddFactoryCardComment:
    case K::SetFactoryCheckResult:
    case K::EditFactoryChecklist:
    case K::FactoryItemAction:
    case K::AnswerFactoryDecision:
    case K::ApproveFactoryPlan:
    case K::SendCompanyMessage:
    case K::CompanyOwnerAction: return std::nullopt;
    case K::ListFactoryFiles: {
      const auto* p = request.get<cm::ListFactoryFiles>();
      if (p && std::holds_alternative<FactoryFilesScope::FolderTeam>(p->scope.v)) return kSettingsStay;
      return std::nullopt;
    }
    case K::ReadFactoryFile: {
      const auto* p = request.get<cm::ReadFactoryFile>();
      if (p && settings_file(p->file)) return kSettingsStay;
      return std::nullopt;
    }
    case K::SaveFactoryFile: {
      const auto* p = request.get<cm::SaveFactoryFile>();
      if (p && settings_file(p->file)) return kSettingsStay;
      return std::nullopt;
    }
    case K::SaveFactoryAttachment: return "images cannot be added to a shared card yet; link the image instead";
    default: return kSettingsStay;
  }
}

// Collects the projects a request touches, through its project id, its card and an import's board,
// then requires them to agree on one share. With A from a share and an own project B the result is
// an error naming A; with A alone it is A's route; with B alone it is none.
Result<std::optional<ShareRoute>> share_route_for_request(const factory::FactoryEngine& engine, const ClientMessage& request) {
  if (!engine.store()) return std::optional<ShareRoute>();
  const auto scope = factory_message_scope(request);
  std::vector<Uuid> ids;
  if (scope.project_id) ids.push_back(*scope.project_id);
  if (scope.card_id) {
    auto card = factory::load_card(engine, *scope.card_id);
    if (!card) return std::unexpected(std::move(card.error()));
    if (*card) ids.push_back((*card)->project_id);
  }
  if (const auto* p = request.get<cm::ImportFactoryIssues>()) {
    auto board = factory::load_board(engine, p->board_id);
    if (!board) return std::unexpected(std::move(board.error()));
    if (*board) ids.push_back((*board)->project_id);
  }
  // An id can be listed twice, from the project and from its card; the project is then loaded
  // twice and still agrees with itself. An id without a record is skipped.
  std::vector<FactoryProject> projects;
  for (const auto& id : ids) {
    auto project = factory::load_project(engine, id);
    if (!project) return std::unexpected(std::move(project.error()));
    if (*project) projects.push_back(std::move(**project));
  }
  // When no id led to a project, the account decides: the first shared project on it that is not
  // removed stands for the request.
  if (projects.empty() && scope.account_id) {
    auto all = factory::load_projects(engine);
    if (!all) return std::unexpected(std::move(all.error()));
    for (auto& p : *all) {
      const auto* forge = std::get_if<FactoryProjectSource::Forge>(&p.source.v);
      if (!p.removed && p.shared_from && forge && forge->account_id == *scope.account_id) {
        projects.push_back(std::move(p));
        break;
      }
    }
  }
  auto marked = std::find_if(projects.begin(), projects.end(), [](const FactoryProject& p) { return p.shared_from.has_value(); });
  if (marked == projects.end()) return std::optional<ShareRoute>();
  const FactorySharedFrom& from = *marked->shared_from;
  // Projects from two different shares are refused as well, since a route leads to one home.
  for (const auto& p : projects)
    if (!p.shared_from || p.shared_from->share_id != from.share_id)
      return failf("'{}' is shared with you by {}; it cannot mix with your own projects", marked->name, from.home_label);
  return std::optional<ShareRoute>(ShareRoute{marked->name, from.home_label, from.run_as_users, from.share_id, from.gateway_node_id});
}

ClientMessage prepare_request_for_home(const ClientMessage& request) {
  ClientMessage copy = request;
  if (auto* p = copy.payload.get<cm::SaveFactoryProject>()) p->project.shared_from.reset();
  return copy;
}

asio::awaitable<std::optional<ServerMessage>> forward_to_share_home(std::shared_ptr<const ShareServices> s, ClientMessage request,
                                                                    bool local_only) {
  auto route = share_route_for_request(*s->engine, request);
  if (!route) co_return factory_error_reply(request, route.error().to_string());
  if (!*route) co_return std::nullopt;
  const ShareRoute& r = **route;
  if (auto refusal = share_crossing_refusal(request))
    co_return factory_error_reply(request, fmt::format("'{}' is shared with you by {}: {}", r.project_name, r.home_label, *refusal));
  // A node without an id cannot be compared with the gateway, so it tries the link directly.
  const auto here = s->engine->node_id();
  if (!here || *here == r.gateway_node_id) {
    // The home gets a copy because the original is still needed to build the error replies below.
    ClientMessage copy = prepare_request_for_home(request);
    auto answer = co_await ask_share_home(*s->registry, r.share_id, std::move(copy));
    if (!answer) co_return factory_error_reply(request, answer.error().to_string());
    // A plain error from the home becomes a factory error for this request, the same form as a
    // failed ask.
    if (const auto* error = answer->get<sm::Error>()) co_return factory_error_reply(request, error->message);
    co_return std::move(*answer);
  }
  // From here the answer needs another node, which local_only rules out.
  if (local_only) co_return factory_error_reply(request, "this node does not hold the share");
  if (!s->cluster) co_return factory_error_reply(request, std::string(kStandalone));
  // The request goes out as received; the share mark is stripped only in the branch that uses the
  // link.
  const auto timeout = daemon::server::forward_timeout_for(request, base_timeout(request.kind));
  ServerMessage reply = co_await daemon::server::forward_request_to_node_with_timeout(
      s->cluster.get(), r.gateway_node_id, request, timeout, kStandalone,
      [&](std::string text) { return factory_error_reply(request, std::move(text)); });
  co_return reply;
}

// An identity with a factory share marks a partner's request. It is checked against that share
// first, then handled as a share request or left to the caller, and does not reach
// forward_to_share_home.
asio::awaitable<std::optional<ServerMessage>> serve_share_matters(std::shared_ptr<const ShareServices> s, ClientMessage request,
                                                                  daemon::IdentityHandle identity, bool local_only) {
  if (const auto* share = identity ? identity->factory_share() : nullptr) {
    if (auto refusal = share_request_refusal(*s->engine, *share, request)) {
      share_log().warn("factory share request refused", {log::kv("share_id", share->share_id.to_string()),
                                                         log::kv("kind", request.name()), log::kv("reason", *refusal)});
      co_return factory_error_reply(request, std::move(*refusal));
    }
    // A partner's request is served here, never sent on to another share.
    if (is_share_request(request.kind)) co_return co_await handle_factory_share(s, std::move(request), true);
    co_return std::nullopt;
  }
  if (is_share_request(request.kind)) co_return co_await handle_factory_share(s, std::move(request), local_only);
  co_return co_await forward_to_share_home(s, std::move(request), local_only);
}

}  // namespace wendro::factory_share
