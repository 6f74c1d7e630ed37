#include "client/connection/connect.hpp"

#include <cstdio>

#include "client/connection/known_nodes.hpp"
#include "util/clock.hpp"

namespace wendro::client {
namespace asio = boost::asio;
using client_auth::ClientAuthError;
using client_auth::ConnectedNode;

namespace {

constexpr auto kDialLimit = std::chrono::seconds(15);

bool identity_changed(const client_auth::HandshakeError& e) {
  return e.auth && e.auth->kind == ClientAuthError::Kind::identity_changed;
}

asio::awaitable<client_auth::HandshakeResult<ConnectedNode>> dial(const DialTarget& t,
                                                                  std::optional<identity::NodeIdentity> pin) {
  client_auth::ConnectTarget target{.host = t.host, .port = t.port, .force_tls = t.tls, .pin = pin, .timeout = kDialLimit};
  co_return co_await client_auth::open_node_socket(std::move(target));
}

// The node proves it knows the token, within the dial limit (the stream closes at it); its
// node id.
asio::awaitable<client_auth::HandshakeResult<std::string>> verify_node_identity(ConnectedNode& node, const std::string& token) {
  auto& stream = node.socket().stream();
  stream.expires_at(Clock::real().now_steady() + kDialLimit);
  auto presented = *node.presented();
  auto proved = co_await client_auth::client_auth_handshake(node.link(), token, presented);
  stream.expires_at(std::nullopt);
  co_return proved;
}

Result<ConnectedNode> plain_error(client_auth::HandshakeError e) { return std::unexpected(std::move(e.error)); }

}  // namespace

asio::awaitable<Result<ConnectedNode>> connect_checked(DialTarget target, const PinRegistry& registry) {
  if (auto ok = check_token_text(target.token); !ok) co_return std::unexpected(std::move(ok.error()));
  if (!client_auth::uses_tls(target.host, target.tls)) {
    auto node = co_await dial(target, std::nullopt);
    if (!node) co_return plain_error(std::move(node.error()));
    co_return std::move(*node);
  }
  const auto address = known_node_key(target.host, target.port);
  auto expectation = expected_identity(registry, target.host, target.port);
  if (!expectation) co_return std::unexpected(std::move(expectation.error()));

  if (const auto& expected = expectation->expected) {
    auto node = co_await dial(target, expected->identity);
    if (!node && identity_changed(node.error()))
      co_return fail(fmt::format("error: {} presented identity {}, not the identity {} {}. Nothing was sent.", address,
                                 identity::identity_fingerprint(node.error().auth->presented.key),
                                 identity::identity_fingerprint(expected->identity.key), expected->source));
    if (!node) co_return plain_error(std::move(node.error()));
    co_return std::move(*node);
  }

  const auto& path = expectation->known_nodes;
  auto known_nodes = load_known_nodes(path);
  if (!known_nodes) co_return std::unexpected(std::move(known_nodes.error()));
  auto known = lookup_known_identity(*known_nodes, path, address);
  if (!known) co_return std::unexpected(std::move(known.error()));

  if (*known) {
    auto node = co_await dial(target, **known);
    if (node) co_return std::move(*node);
    if (!identity_changed(node.error())) co_return plain_error(std::move(node.error()));
    // Another key than recorded: only a node that proves it knows the token is taken, and then
    // demanded by its new key for the whole dial.
    const auto presented = node.error().auth->presented;
    auto again = co_await dial(target, presented);
    if (!again) co_return plain_error(std::move(again.error()));
    auto proved = co_await verify_node_identity(*again, target.token);
    if (!proved) co_return fail(identity_mismatch_message(address, presented, **known, path));
    std::fprintf(stderr, "warning: %s has a new identity %s, verified with your token\n", address.c_str(),
                 identity::identity_fingerprint(presented.key).c_str());
    record_known_identity(path, target.host, target.port, presented, *proved);
    co_return std::move(*again);
  }

  // First contact.
  auto node = co_await dial(target, std::nullopt);
  if (!node) co_return plain_error(std::move(node.error()));
  auto proved = co_await verify_node_identity(*node, target.token);
  if (!proved) co_return std::unexpected(std::move(proved.error().error));
  record_known_identity(path, target.host, target.port, *node->presented(), *proved);
  co_return std::move(*node);
}

}  // namespace wendro::client
