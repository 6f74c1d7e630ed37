#include "daemon/watch_api/watch_services.hpp"

#include "daemon/server/identity.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "protocol/server_message/auth.hpp"

namespace wendro::daemon::watch_api {

namespace asio = boost::asio;

namespace {

ServerMessage error_message(std::string text) {
  return ServerMessage::make(server_message::Error{.message = std::move(text)});
}

}  // namespace

asio::awaitable<std::vector<ServerMessage>> run_watch_client_request(const WatchServices& services,
                                                                    ClientMessage request,
                                                                    std::string connection_id) {
  std::vector<ServerMessage> answers;
  auto table = services.handlers ? services.handlers->get() : nullptr;
  const server::RequestHandler* handler = table ? table->find(request.kind) : nullptr;
  if (!handler) {
    answers.push_back(error_message("this request is not served by this node"));
    co_return answers;
  }
  auto items = std::make_shared<server::WriterChannel>();
  server::ClientOutbound out{items};
  auto replies = std::make_shared<server::ReplyChannel>();
  IdentityHandle identity = std::make_shared<ConnectionIdentity>(AdminIdentity{});
  const server::RequestContext ctx{out, replies, identity, connection_id, std::string("Watch")};
  Result<void> served;
  try {
    served = co_await (*handler)(ctx, std::move(request));
  } catch (const std::exception& e) {
    served = fail(e.what());
  }
  auto take_text = [&](const std::string& text) {
    if (auto message = read_server_message(text)) answers.push_back(std::move(*message));
  };
  while (auto item = items->try_pop()) {
    if (auto* text = std::get_if<server::WriterItem::Text>(&item->v))
      take_text(text->text);
    else if (auto* session_text = std::get_if<server::WriterItem::SessionText>(&item->v))
      take_text(session_text->text);
    else if (auto* receipt = std::get_if<server::WriterItem::ReceiptText>(&item->v))
      take_text(receipt->text);
  }
  while (auto reply = replies->try_pop()) answers.push_back(std::move(*reply));
  if (!served) answers.push_back(error_message(served.error().chain().front()));
  co_return answers;
}

asio::awaitable<std::vector<ServerMessage>> run_watch_terminal_request(const WatchServices& services,
                                                                      ClientMessage request,
                                                                      std::string connection_id) {
  if (request.kind != ClientMessageKind::ClaimSession && request.kind != ClientMessageKind::SendPtyInput) {
    std::vector<ServerMessage> refused;
    refused.push_back(error_message("not a terminal request"));
    co_return refused;
  }
  co_return co_await run_watch_client_request(services, std::move(request), std::move(connection_id));
}

}  // namespace wendro::daemon::watch_api
