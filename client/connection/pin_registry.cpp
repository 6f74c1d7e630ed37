/*
 * Works out which identity a dial must see, and reads or checks the values that feed into it. Pins
 * and the override sit in one registry behind a mutex and must be set before expected_identity is
 * called, which asks the registry first and then the session's environment variables. Addresses
 * are matched through known_node_key, so case and outer spaces do not matter. Once an identity is
 * proved, record_known_identity stores it in the known nodes file.
 */
#include "client/connection/pin_registry.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "client/connection/known_nodes.hpp"
#include "util/env_legacy.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client {

PinRegistry& PinRegistry::process() {
  // Created on the first call, and the language lets just one thread do so.
  static PinRegistry registry;
  return registry;
}

void PinRegistry::set_identity_override(const identity::NodeIdentity& identity) {
  std::lock_guard lock(mutex_);
  override_ = identity;
}

void PinRegistry::pin_identity(std::string_view host, std::uint16_t port, const identity::NodeIdentity& identity) {
  std::lock_guard lock(mutex_);
  pins_[known_node_key(host, port)] = identity;
}

std::optional<ExpectedIdentity> PinRegistry::pinned(const std::string& key) const {
  std::lock_guard lock(mutex_);
  // The override hides the pins for every address, the local daemon's included.
  if (override_) return ExpectedIdentity{*override_, "given with --identity / WENDRO_IDENTITY"};
  if (auto it = pins_.find(key); it != pins_.end()) return ExpectedIdentity{it->second, "recorded by the local daemon"};
  return std::nullopt;
}

// The call inside needs its wendro:: prefix, as the bare name would find this function and call
// itself.
std::optional<std::string> env_var_with_legacy(std::string_view suffix) {
  // A value that is not UTF-8 counts as not set here.
  auto value = wendro::env_var_with_legacy(suffix);
  if (auto* text = std::get_if<std::optional<std::string>>(&value)) return *text;
  return std::nullopt;
}

std::optional<std::pair<std::string, std::uint16_t>> parse_host_port(std::string_view text) {
  text = text::trim_space(text);
  if (text.empty()) return std::nullopt;
  std::string_view host = text, port_text;
  bool has_port = false;
  if (text.starts_with('[')) {
    if (auto close = text.find("]:"); close != std::string_view::npos) {
      // The brackets stay on the host: "[::1]:80" gives "[::1]" and 80.
      host = text.substr(0, close + 1);
      port_text = text.substr(close + 2);
      has_port = true;
    } else if (!text.ends_with(']')) {
      return std::nullopt;
    }
  } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    // The last colon splits, so ":::9178" gives host "::" and port 9178, a form
    // daemon_socket_address looks for.
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    has_port = true;
  }
  std::uint16_t port = 9178;
  if (has_port) {
    // from_chars takes no leading plus, so it is removed first; "+80" reads as 80.
    if (port_text.starts_with('+')) port_text.remove_prefix(1);
    if (port_text.empty()) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The number must fill the whole text: "80x" stops early and is refused, as is 65536 for its
    // size.
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || value > 65535) return std::nullopt;
    port = static_cast<std::uint16_t>(value);
  }
  return std::pair{std::string(host), port};
}

std::optional<std::pair<std::string, std::uint16_t>> daemon_socket_address() {
  static const log::Log connect_log("wendro::connect");
  auto text = env_var_with_legacy("DAEMON_SOCKET");
  if (!text) return std::nullopt;
  auto parsed = parse_host_port(*text);
  if (!parsed) return std::nullopt;
  // A wildcard says where a daemon listens, not where to reach it, so the session's socket then
  // counts as not set.
  if (parsed->first == "0.0.0.0" || parsed->first == "::" || parsed->first == "[::]") {
    connect_log.warn("WENDRO_DAEMON_SOCKET holds a wildcard bind address, not a dialable one; ignoring it",
             {log::kv("socket", *text)});
    return std::nullopt;
  }
  return parsed;
}

Result<identity::NodeIdentity> parse_node_identity(std::string_view text) {
  auto parsed = identity::parse_identity_hex(text::ascii_lower(text::trim_space(text)));
  if (!parsed)
    return std::unexpected(
        std::move(parsed.error()).context("a node identity is 64 hex characters (wendro identity show prints it)"));
  return parsed;
}

Result<Expectation> expected_identity(const PinRegistry& registry, std::string_view host, std::uint16_t port) {
  const auto key = known_node_key(host, port);
  auto path = known_nodes_path();
  if (!path) return std::unexpected(std::move(path.error()));
  // The path is returned even with no expected identity, so the caller can go on to the recorded
  // ones.
  Expectation out{.known_nodes = *path, .expected = registry.pinned(key)};
  if (out.expected) return out;
  auto text = env_var_with_legacy("DAEMON_IDENTITY");
  if (!text) return out;
  auto socket = daemon_socket_address();
  // Without a usable socket address the identity cannot be tied to a daemon, so it is ignored.
  if (!socket || text::trim_space(*text).empty()) return out;
  // The variable speaks only for the session's own daemon.
  if (known_node_key(socket->first, socket->second) != key) return out;
  // Bad text becomes an error only once the address has matched, so it does not stop dials to
  // other addresses.
  auto parsed = parse_node_identity(*text);
  if (!parsed) return std::unexpected(std::move(parsed.error()).context("WENDRO_DAEMON_IDENTITY is not an identity"));
  out.expected = ExpectedIdentity{*parsed, "set by the daemon in WENDRO_DAEMON_IDENTITY"};
  return out;
}

Result<void> check_token_text(std::string_view token) {
  // The trimmed view serves the checks alone; the caller's own text is unchanged.
  token = text::trim_space(token);
  if (token.empty())
    return fail(
        "no Wendro token: WENDRO_TOKEN is empty. Inside a Wendro session the daemon sets it; if this runs from an "
        "agent's MCP server, the agent was started without the session environment");
  // The first characters decide, so ${WENDRO_TOKEN} is refused, and so is any token that begins
  // with a percent sign.
  if (token.starts_with("${") || token.starts_with("$env:") || token.starts_with("%"))
    return fail("no Wendro token: got the unexpanded placeholder `" + std::string(token) +
                "`, so WENDRO_TOKEN was not set in the process that started this one");
  return {};
}

std::string identity_mismatch_message(std::string_view address, const identity::NodeIdentity& presented,
                                      const identity::NodeIdentity& recorded, const std::filesystem::path& path) {
  return "error: " + std::string(address) + " presented identity " + identity::identity_fingerprint(presented.key) +
         ", but " + identity::identity_fingerprint(recorded.key) + " is recorded in " + path.string() +
         ", and the node could not prove it knows your token. Nothing was sent. If the node was reinstalled, update "
         "your token or run wendro identity forget " +
         std::string(address) + ".";
}

void record_known_identity(const std::filesystem::path& path, std::string_view host, std::uint16_t port,
                           const identity::NodeIdentity& identity, std::string_view node_id) {
  const auto key = known_node_key(host, port);
  std::optional<std::string> id;
  // An empty id means none is known and is stored as absent.
  if (!node_id.empty()) id = std::string(node_id);
  // A failed write does not stop the caller; the identity just stays unrecorded.
  if (auto recorded = remember_node_identity(path, key, identity, id); !recorded)
    std::fprintf(stderr, "warning: could not record the identity of %s: %s\n", key.c_str(),
                 recorded.error().to_string().c_str());
}

}  // namespace wendro::client
