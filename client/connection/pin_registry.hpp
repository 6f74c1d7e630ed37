#pragma once
// The node identities a TLS dial must see, and where each comes from: the one given with
// --identity (every address), one the local daemon published for its own address, or the one the
// session's daemon put in WENDRO_DAEMON_IDENTITY (its own address only). Also the small readers
// the dial runs first: the session's daemon address, host:port texts, identities and tokens.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::client {

struct ExpectedIdentity {
  identity::NodeIdentity identity;
  std::string source;  // "given with --identity / WENDRO_IDENTITY", ...
};

// One per process ("pin registry"): written before the dials that use it, never cleared.
class PinRegistry {
 public:
  static PinRegistry& process();
  void set_identity_override(const identity::NodeIdentity& identity);
  void pin_identity(std::string_view host, std::uint16_t port, const identity::NodeIdentity& identity);
  std::optional<ExpectedIdentity> pinned(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::optional<identity::NodeIdentity> override_;
  std::map<std::string, identity::NodeIdentity> pins_;
};

struct Expectation {
  std::filesystem::path known_nodes;
  std::optional<ExpectedIdentity> expected;
};

// What the dial to host:port must see, before known_nodes.toml is consulted.
Result<Expectation> expected_identity(const PinRegistry& registry, std::string_view host, std::uint16_t port);

// A variable under WENDRO_, else under the former ZAPH_ prefix.
std::optional<std::string> env_var_with_legacy(std::string_view suffix);

// "host:port", "[v6]:port", "[v6]" or "host" (port 9178); none when it does not read.
std::optional<std::pair<std::string, std::uint16_t>> parse_host_port(std::string_view text);
// WENDRO_DAEMON_SOCKET as host and port; a wildcard bind address is ignored with a warning.
std::optional<std::pair<std::string, std::uint16_t>> daemon_socket_address();
// 64 hex characters in either case, trimmed.
Result<identity::NodeIdentity> parse_node_identity(std::string_view text);
// Refuses an empty token and an unexpanded placeholder before anything is dialed.
Result<void> check_token_text(std::string_view token);

std::string identity_mismatch_message(std::string_view address, const identity::NodeIdentity& presented,
                                      const identity::NodeIdentity& recorded, const std::filesystem::path& path);
// Records a proved identity; a failure only warns on standard error.
void record_known_identity(const std::filesystem::path& path, std::string_view host, std::uint16_t port,
                           const identity::NodeIdentity& identity, std::string_view node_id);

}  // namespace wendro::client
