#include "client/commands/daemon/link.hpp"

#include <fmt/format.h>

#include "client/cli/build_settings.hpp"
#include "client/config/local_daemon.hpp"
#include "client/connection/connect_target.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/base64.hpp"
#include "util/json/writer.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client {

namespace {

constexpr std::int64_t kLinkMinutes = 10;

bool loopback_rest(std::string_view rest) {
  for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
    if (!rest.starts_with(host)) continue;
    if (rest.size() == host.size() || rest[host.size()] == '/' || rest[host.size()] == ':') return true;
  }
  return false;
}

// The first `n` characters (not bytes) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < n; ++count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

}  // namespace

Result<ConnectionTarget> resolve_admin_target(const RootOptions& root, ConnectionTarget target) {
  if (root.token) {
    target.token = root.token;
    return target;
  }
  if (target.token) return target;
  auto access = [&]() -> Result<ConfigAccess> {
    auto path = local_daemon_config_path();
    if (!path) return std::unexpected(std::move(path.error()));
    auto config = read_daemon_config(*path);
    if (!config) return std::unexpected(std::move(config.error()));
    return daemon_access_from_config(*config);
  }();
  if (!access)
    return std::unexpected(std::move(access.error())
                               .context("no admin token: pass --token, use a saved profile, or run `sudo wendro daemon "
                                        "link` on the node so the daemon config can be read"));
  ConnectionTarget out;
  out.host = root.host ? *root.host : access->host.value_or(kDefaultHost);
  out.port = root.port ? *root.port : access->port.value_or(kDefaultPort);
  out.tls = root.tls;
  out.token = access->token;
  return out;
}

Result<std::string> validate_cloud_base_url(std::string_view typed) {
  std::string u(text::trim_unicode_space(typed));
  while (!u.empty() && u.back() == '/') u.pop_back();
  const std::string a = "--cloud must be an https:// URL: " + std::string(typed);
  if (u.empty()) return fail(a);
  std::string_view rest;
  if (u.starts_with("https://")) {
    rest = std::string_view(u).substr(8);
  } else if (u.starts_with("http://")) {
    rest = std::string_view(u).substr(7);
    if (!loopback_rest(rest))
      return fail("--cloud must be an https:// URL (plain http only for localhost): " + std::string(typed));
  } else {
    return fail(a);
  }
  if (rest.empty() || rest.starts_with('/') || u.find_first_of("?#") != std::string::npos)
    return fail(fmt::format("--cloud must be a base URL like {}: {}", cli::kCloudBaseUrl, typed));
  return u;
}

std::string encode_node_claim(const std::string& base, const server_message::NodeClaim& claim) {
  json::Writer w;
  w.begin_object();
  w.key("endpoint_id");
  w.string(claim.endpoint_id);
  w.key("account");
  w.string(claim.account);
  w.key("issued_at");
  w.signed_int(claim.issued_at);
  w.key("signature");
  w.string(claim.signature);
  w.key("node_name");
  w.string(claim.node_name);
  w.end_object();
  const std::string document = w.take();
  return base + "/account/link-node#claim=" +
         base64::encode_url({reinterpret_cast<const std::uint8_t*>(document.data()), document.size()});
}

// Validates --cloud (after connecting, before sending), asks for the claim and prints the link.
Task<Result<void>> link_on_connection(DaemonConnection& connection, const cli::Matches& command, const Console& console) {
  const std::string typed = command.one("cloud").value_or(std::string(cli::kCloudBaseUrl));
  auto base = validate_cloud_base_url(typed);
  if (!base) co_return std::unexpected(std::move(base.error()));
  std::optional<Uuid> node;
  const std::optional<std::string> node_text = command.one("node");
  // The parser already checked the form.
  if (node_text) {
    if (auto parsed = Uuid::parse(*node_text)) node = *parsed;
  }
  // Named locals: GCC 12 must not keep temporaries in the coroutine frame.
  ClientMessage request = ClientMessage::make(client_message::SignNodeClaim{"*", node});
  auto sent = co_await connection.send(std::move(request));
  if (!sent) co_return sent;
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::NodeClaim);
  auto reply = co_await connection.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* error = reply->get<server_message::Error>()) co_return fail("error: " + error->message);
  const auto* claim = reply->get<server_message::NodeClaim>();
  if (!claim) co_return fail("error: unexpected reply " + message_type_tag(*reply));
  if (claim->account != "*") co_return fail("the node signed a claim for another account; refusing to print it");
  console.print(encode_node_claim(*base, *claim) + "\n");
  console.eprint(fmt::format(
      "Open this link in a browser signed in to your Wendro account to link node {} ({}) for web access.\n",
      claim->node_name, first_chars(claim->endpoint_id, 12)));
  console.eprint(fmt::format("It expires in {} minutes. Anyone holding it can link this node to their account for "
                             "web relay access, so treat it like a password.\n",
                             kLinkMinutes));
  co_return Result<void>{};
}

Task<Result<void>> run_daemon_link(const RootOptions& root, const cli::Matches& command, const Console& console) {
  auto resolved = resolve_connection(root, daemon_socket_address());
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  auto target = resolve_admin_target(root, std::move(*resolved));
  if (!target) co_return std::unexpected(std::move(target.error()));
  const std::string token = target->token.value_or("");

  auto connected = co_await connect_target(*target, token, console);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  DaemonConnection connection = std::move(*connected);

  auto outcome = co_await link_on_connection(connection, command, console);
  co_await connection.close();
  co_return outcome;
}

}  // namespace wendro::client
