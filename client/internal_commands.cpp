#include "client/internal_commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/arg_helpers.hpp"
#include "client/local_command_target.hpp"
#include "client/pin_registry.hpp"
#include "client/session_env.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

std::optional<Uuid> session_of(const cli::Matches& c) {
  if (auto text = c.one("session_id"))
    if (auto id = Uuid::parse(*text)) return *id;
  return uuid_from_env("SESSION_ID");
}

int report(const Console& console, const Error& error) {
  console.eprint(error_report(error));
  return 1;
}

// Renames the session; the reply about that session ends the wait.
Task<int> name_session(const RootOptions& root, const cli::Matches& c, const Console& console) {
  const auto session = session_of(c);
  if (!session) co_return 0;
  const std::string name(text::trim_space(c.one("name").value_or("")));
  if (name.empty()) co_return report(console, Error("session name cannot be empty"));
  auto target = resolve_local_command_target(console, root, daemon_socket_address(), "internal name-session",
                                             LocalTokenSource::local_daemon);
  if (!target) co_return 1;
  DialRequest dial{.host = target->host, .port = target->port, .token = target->token, .tls = root.tls};
  auto connected = co_await connect_daemon(std::move(dial), console);
  if (!connected) co_return report(console, connected.error());
  ClientMessage request = ClientMessage::make(cm::RenameSession{*session, name});
  auto sent = co_await connected->send(std::move(request));
  if (!sent) co_return report(console, sent.error());
  const Uuid id = *session;
  DaemonConnection::Accepts accepts = [id](const ServerMessage& m) {
    const auto* updated = m.get<sm::SessionUpdated>();
    return updated && updated->session.id == id;
  };
  auto reply = co_await connected->recv_response(std::move(accepts), console);
  co_await connected->close();
  if (!reply) co_return report(console, reply.error());
  if (const auto* e = reply->get<sm::Error>()) co_return report(console, Error("error: " + e->message));
  co_return 0;
}

}  // namespace

bool is_internal_command(const cli::Matches& c) { return c.is({"internal"}); }

Task<int> run_internal_command(const RootOptions& root, const cli::Matches& c, const Console& console) {
  if (c.is({"internal", "name-session"})) co_return co_await name_session(root, c, console);
  co_return report(console, Error(fmt::format("`wendro {}` is not available in this build yet", fmt::join(c.path, " "))));
}

}  // namespace wendro::client
