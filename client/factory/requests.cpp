/*
 * Sends requests to the daemon over a FactoryLink and turns each reply into a plain value or an
 * error. The pattern is the same throughout: build the request, describe the replies that end the
 * wait, call exchange, then take the payload out. What the filter lets through decides which
 * payload types the code after it has to handle, so the two must change together. Refusals go
 * through link.refusal, which lets the link choose their wording.
 */
#include "client/factory/requests.hpp"

#include <algorithm>
#include <array>

#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "protocol/server_message/node/cluster.hpp"

namespace wendro::client::factory {

namespace sm = server_message;
namespace cm = client_message;
using Kind = ServerMessageKind;

// A failed send returns at once, without waiting for a reply. A sm::Error from the daemon becomes
// a failure here, so callers see only the kinds their own filter took.
Task<Result<ServerMessage>> HeldLink::exchange(ClientMessage request, DaemonConnection::Accepts accepts) {
  auto sent = co_await connection_.send(std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = co_await connection_.recv_response(std::move(accepts), console_);
  if (!reply) co_return reply;
  if (const auto* e = reply->get<sm::Error>()) co_return std::unexpected(refusal(e->message));
  co_return reply;
}

std::string new_request_id() { return "cli-" + Uuid::v4().to_string(); }

// The payload is read without a null check: the filter takes two kinds, and the error kind has
// returned by then.
Task<Result<FactoryBoard>> fetch_factory_board(FactoryLink& link) {
  DaemonConnection::Accepts accepts = [](const ServerMessage& m) {
    return m.kind == Kind::FactoryBoard || m.kind == Kind::FactoryError;
  };
  ClientMessage request = ClientMessage::of(ClientMessageKind::GetFactoryBoard);
  auto reply = co_await link.exchange(std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::FactoryError>()) co_return std::unexpected(link.refusal(e->message));
  co_return std::move(reply->get<sm::FactoryBoard>()->board);
}

// Takes a single reply kind, so a refusal can only reach it as a failed exchange.
Task<Result<ClusterInfo>> fetch_cluster_status(FactoryLink& link) {
  ClientMessage request = ClientMessage::of(ClientMessageKind::ClusterStatus);
  DaemonConnection::Accepts accepts = accept_kind(Kind::ClusterStatus);
  auto reply = co_await link.exchange(std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->get<sm::ClusterStatus>()->cluster);
}

Task<Result<std::vector<FactoryCardEntry>>> fetch_card_journal(FactoryLink& link, Uuid card_id) {
  // The journal's card id is compared too, because a journal reply for another card has the same
  // kind. FactoryError is taken whatever card it concerns.
  DaemonConnection::Accepts accepts = [card_id](const ServerMessage& m) {
    if (m.kind == Kind::FactoryError) return true;
    const auto* journal = m.get<sm::FactoryCardJournal>();
    return journal && journal->card_id == card_id;
  };
  ClientMessage request = ClientMessage::make(cm::GetFactoryCardJournal{.card_id = card_id});
  auto reply = co_await link.exchange(std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::FactoryError>()) co_return std::unexpected(link.refusal(e->message));
  co_return std::move(reply->get<sm::FactoryCardJournal>()->entries);
}

namespace {

// The change requests a `factory_action_result` answers.
bool is_factory_action(ClientMessageKind kind) {
  using K = ClientMessageKind;
  // A kind missing here is refused by send_factory_action before sending. CreateFactoryShare is
  // not listed: its success comes back as FactoryShareCreated, so create_factory_share_tool does
  // its own exchange.
  static constexpr std::array kActions = {
      K::CreateFactoryUser, K::InstallFactoryUserCli, K::SaveFactoryProject, K::PatchFactoryProject,
      K::DryRunFactoryProject, K::SaveFactoryCard, K::MoveFactoryCard, K::RunFactoryStep, K::HoldFactoryCard,
      K::ReleaseFactoryCard, K::SetFactoryCheckResult, K::FactoryItemAction, K::SendCompanyMessage,
      K::CompanyOwnerAction, K::AddFactoryCardComment, K::EditFactoryChecklist, K::SaveFactoryFile,
      K::AcceptFactoryShare, K::UpdateFactoryShare, K::RevokeFactoryShare};
  return std::ranges::find(kActions, kind) != kActions.end();
}

}  // namespace

// The request must already carry the same request_id, as nothing here compares the two. With a
// different id the matching result would be passed over.
Task<Result<std::string>> send_factory_action(FactoryLink& link, ClientMessage request, std::string request_id) {
  if (!is_factory_action(request.kind)) co_return fail("not a factory project, card, run, user or company request");
  // A `factory_error` also ends the wait: the daemon answers some refusals with one, and a
  // wait that passed it over would last until the connection closed.
  DaemonConnection::Accepts accepts = [request_id](const ServerMessage& m) {
    if (m.kind == Kind::FactoryError) return true;
    const auto* result = m.get<sm::FactoryActionResult>();
    return result && result->request_id == request_id;
  };
  auto reply = co_await link.exchange(std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::FactoryError>()) co_return std::unexpected(link.refusal(e->message));
  const auto* result = reply->get<sm::FactoryActionResult>();
  // A matching result can still be a refusal, so ok decides between failure and message.
  if (!result->ok) co_return std::unexpected(link.refusal(result->message));
  co_return result->message;
}

}  // namespace wendro::client::factory
