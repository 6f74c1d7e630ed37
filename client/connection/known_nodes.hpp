#pragma once
// The node identities this user's client has verified, by the address it dialed
// (known_nodes.toml in the client's configuration folder): a node at a known address that
// presents another key is refused before the token is sent.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::client {

struct KnownNode {
  std::string identity;  // 64 lowercase hex characters
  std::optional<std::string> node_id;
  std::string verified_at;  // RFC 3339, whole seconds, "Z"
  bool operator==(const KnownNode&) const = default;
};

struct KnownNodes {
  std::map<std::string, KnownNode> nodes;  // by address key, in byte order
  bool operator==(const KnownNodes&) const = default;
};

// "$XDG_CONFIG_HOME/wendro/known_nodes.toml" (XDG_CONFIG_HOME defaulting to ~/.config).
Result<std::filesystem::path> known_nodes_path();

// The host trimmed and lower-cased (a bare IPv6 address put in brackets), ":", the port.
std::string known_node_key(std::string_view host, std::uint16_t port);

// A missing file reads as no entries.
Result<KnownNodes> load_known_nodes(const std::filesystem::path& path);
Result<void> save_known_nodes(const KnownNodes& nodes, const std::filesystem::path& path);
// The identity recorded for the key; an entry whose identity does not read is an error.
Result<std::optional<identity::NodeIdentity>> lookup_known_identity(const KnownNodes& nodes,
                                                                     const std::filesystem::path& path,
                                                                     std::string_view key);
// Records the identity under the key, verified now, replacing any entry there.
Result<void> remember_node_identity(const std::filesystem::path& path, const std::string& key,
                                    const identity::NodeIdentity& identity, std::optional<std::string> node_id);

// The text form of the file, and its reader.
Result<std::string> known_nodes_text(const KnownNodes& nodes);
Result<KnownNodes> parse_known_nodes(std::string_view text);

}  // namespace wendro::client
