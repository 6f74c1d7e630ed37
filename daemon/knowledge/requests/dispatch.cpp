/*
 * Routes each knowledge request to the coroutine that serves its kind and sends the reply back.
 * There are two ways in: the handler table, which passes on the connection's identity, and the
 * forwarded handlers, which clear the node named in the request and put a fixed identity in place
 * of the connection's. Both meet in handle_knowledge_request. Handlers share ownership of the
 * services, so these outlive a request that is still running.
 */
#include "daemon/knowledge/requests/dispatch.hpp"

#include "daemon/knowledge/requests/backups.hpp"
#include "daemon/knowledge/requests/entries.hpp"
#include "daemon/knowledge/requests/setup_status.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/server_message/agents/knowledge.hpp"

namespace wendro::knowledge {

namespace cm = client_message;
namespace sm = server_message;
namespace asio = boost::asio;

namespace {

// The account a caller's credential is bound to; none for an admin.
std::optional<std::string> caller_account(const daemon::IdentityHandle& caller) {
  // A null handle gives no account instead of failing. In get_lessons that leaves out the lessons
  // limited to named users.
  if (!caller) return std::nullopt;
  // The session's account is asked for first, so it wins over a member's default one.
  if (const auto* s = caller->session_credential()) return s->os_user;
  if (const auto* m = caller->member()) return m->default_os_user;
  return std::nullopt;
}

// Empties the message's payload, so it can be taken once. A payload of another type gives a
// default P, and the request then goes on with default fields.
template <class P>
P moved_payload(ClientMessage& request) {
  P* p = request.payload.get<P>();
  return p ? std::move(*p) : P{};
}

}  // namespace

asio::awaitable<ServerMessage> handle_knowledge_request(std::shared_ptr<const KnowledgeServices> services,
                                                        daemon::IdentityHandle caller, ClientMessage request) {
  // Valid across the awaits, because the shared pointer is a by-value parameter kept in the
  // coroutine frame.
  const KnowledgeServices& s = *services;
  // Must come before the switch: list_knowledge and get_lessons dereference the database without a
  // test of their own.
  if (!s.db) co_return ServerMessage::make(sm::KnowledgeError{"no database on this node"});
  using K = ClientMessageKind;
  switch (request.kind) {
    case K::ListKnowledge: {
      auto p = moved_payload<cm::ListKnowledge>(request);
      co_return co_await list_knowledge(s, p.kind);
    }
    case K::SaveKnowledge: {
      auto p = moved_payload<cm::SaveKnowledge>(request);
      co_return co_await save_knowledge(s, std::move(p.entry));
    }
    case K::ProposeLesson: {
      auto p = moved_payload<cm::ProposeLesson>(request);
      co_return co_await propose_lesson(s, std::move(p));
    }
    case K::GetLessons: {
      // Taken from the connection's identity; the request has no say in which account's lessons
      // are chosen.
      auto account = caller_account(caller);
      auto p = moved_payload<cm::GetLessons>(request);
      co_return co_await get_lessons(s, std::move(p.repo_path), std::move(account));
    }
    case K::GetAiSetup: {
      auto p = moved_payload<cm::GetAiSetup>(request);
      co_return co_await get_ai_setup(s, std::move(p));
    }
    case K::FixAiSetup: {
      auto p = moved_payload<cm::FixAiSetup>(request);
      co_return co_await fix_ai_setup(s, std::move(p));
    }
    case K::SaveBackupSettings: {
      auto p = moved_payload<cm::SaveBackupSettings>(request);
      co_return co_await save_backup_settings(s, std::move(p.settings));
    }
    case K::RunBackup: co_return co_await run_backup(s);
    case K::ExportKnowledgeSnapshot: co_return co_await export_knowledge_snapshot(s);
    case K::RestoreKnowledgeSnapshot: {
      auto p = moved_payload<cm::RestoreKnowledgeSnapshot>(request);
      co_return co_await restore_knowledge_snapshot(s, std::move(p.snapshot));
    }
    case K::ListBackupVersions: co_return co_await list_backup_versions(s);
    case K::RestoreBackupVersion: {
      auto p = moved_payload<cm::RestoreBackupVersion>(request);
      co_return co_await restore_backup_version(s, std::move(p.id));
    }
    default: co_return ServerMessage::make(sm::KnowledgeError{"not a knowledge request"});
  }
}

void add_knowledge_handlers(daemon::server::HandlerTable& table, std::shared_ptr<const KnowledgeServices> services) {
  using K = ClientMessageKind;
  // A new kind needs a place in this list and a case in the switch above. With the list entry
  // alone it is answered as not a knowledge request.
  for (const K kind : {K::ListKnowledge, K::SaveKnowledge, K::ProposeLesson, K::GetLessons, K::GetAiSetup, K::FixAiSetup,
                       K::SaveBackupSettings, K::RunBackup, K::ExportKnowledgeSnapshot, K::RestoreKnowledgeSnapshot,
                       K::ListBackupVersions, K::RestoreBackupVersion}) {
    table.add(kind, [services](daemon::server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      ServerMessage reply = co_await handle_knowledge_request(services, ctx.identity, std::move(request));
      // A refused request is still a reply to send, so the handler's own Result tells how the
      // sending went and not how the request did.
      co_return daemon::server::send_to_client(ctx.out, reply);
    });
  }
}

asio::awaitable<ServerMessage> handle_forwarded_ai_setup_request(std::shared_ptr<const KnowledgeServices> services,
                                                                 ClientMessage request) {
  // Made once, on the first call, and shared by later forwarded requests.
  static const daemon::IdentityHandle peer_link =
      std::make_shared<const daemon::ConnectionIdentity>(daemon::ConnectionIdentity{daemon::AdminIdentity{daemon::AuthKind::cluster_token}});
  // With the node cleared, the request counts as one for this node and is not carried on to
  // another. The payload's type decides here, so a message with neither payload is refused before
  // the dispatch.
  if (auto* get = request.payload.get<cm::GetAiSetup>()) get->node_id.reset();
  else if (auto* fix = request.payload.get<cm::FixAiSetup>()) fix->node_id.reset();
  else co_return ServerMessage::make(sm::KnowledgeError{"not an AI set-up request"});
  co_return co_await handle_knowledge_request(std::move(services), peer_link, std::move(request));
}

std::map<ClientMessageKind, daemon::server::RequestHandler> forwarded_ai_setup_handlers(
    std::shared_ptr<const KnowledgeServices> services) {
  std::map<ClientMessageKind, daemon::server::RequestHandler> out;
  // These two kinds match the two payloads that handle_forwarded_ai_setup_request accepts. The
  // context's identity is not passed along.
  for (const auto kind : {ClientMessageKind::GetAiSetup, ClientMessageKind::FixAiSetup})
    out[kind] = [services](daemon::server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      ServerMessage reply = co_await handle_forwarded_ai_setup_request(services, std::move(request));
      co_return daemon::server::send_to_client(ctx.out, reply);
    };
  return out;
}

}  // namespace wendro::knowledge
