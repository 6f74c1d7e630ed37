/*
 * Keeps the identities of verified nodes in a TOML file and, once loaded, in a map keyed by dialed
 * address. Reading goes from file to text to map through parse_known_nodes, and known_nodes_text
 * turns the map back into text for saving. Lookups work on a map the caller has loaded, while
 * recording an identity runs a whole load, change and save. Keys are compared byte for byte, so
 * callers must build them with known_node_key.
 */
#include "client/connection/known_nodes.hpp"

#include "client/config/dir.hpp"
#include "client/config/file.hpp"
#include "util/net/address_text.hpp"
#include "util/text/ascii.hpp"
#include "util/timestamp.hpp"
#include "util/toml/parser.hpp"
#include "util/toml/writer.hpp"

namespace wendro::client {
namespace fs = std::filesystem;

Result<fs::path> known_nodes_path() {
  auto dir = client_config_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / "known_nodes.toml";
}

// Different spellings of one address must share an entry: " Node.Example " and 9178 give
// "node.example:9178".
std::string known_node_key(std::string_view host, std::uint16_t port) {
  return net::host_port_text(text::ascii_lower(text::trim_space(host)), port);
}

Result<KnownNodes> parse_known_nodes(std::string_view text) {
  auto doc = toml::parse(text);
  if (!doc) return fail(doc.error().message);
  KnownNodes out;
  const toml::Node* nodes = doc->find("nodes");
  // Text without a nodes table is an empty list and no error.
  if (!nodes) return out;
  if (!nodes->is_table()) return fail("nodes: expected a table");
  for (const auto& entry : nodes->as_table()) {
    if (!entry.value.is_table()) return failf("nodes.{}: expected a table", entry.key);
    KnownNode node;
    const auto* identity = entry.value.find("identity");
    const auto* node_id = entry.value.find("node_id");
    const auto* verified = entry.value.find("verified_at");
    // One malformed entry fails the whole parse, so a later save cannot drop it unnoticed. The
    // identity is checked here just for being a string; its hex is read in lookup_known_identity,
    // where a bad one affects that address alone.
    if (!identity || !identity->is_string()) return failf("nodes.{}: missing field `identity`", entry.key);
    if (!verified || !verified->is_string()) return failf("nodes.{}: missing field `verified_at`", entry.key);
    if (node_id && !node_id->is_string()) return failf("nodes.{}.node_id: expected a string", entry.key);
    node.identity = identity->as_string();
    if (node_id) node.node_id = node_id->as_string();
    node.verified_at = verified->as_string();
    out.nodes[entry.key] = std::move(node);
  }
  return out;
}

Result<std::string> known_nodes_text(const KnownNodes& nodes) {
  toml::Table table;
  for (const auto& [key, node] : nodes.nodes) {
    toml::Table fields;
    fields.push_back({"identity", {}, toml::Node(node.identity)});
    // An unknown node_id is left out, so it reads back as absent and not as an empty string.
    if (node.node_id) fields.push_back({"node_id", {}, toml::Node(*node.node_id)});
    fields.push_back({"verified_at", {}, toml::Node(node.verified_at)});
    table.push_back({key, {}, toml::Node(std::move(fields))});
  }
  toml::Table root;
  root.push_back({"nodes", {}, toml::Node(std::move(table))});
  return toml::write_document(toml::Node(std::move(root)));
}

Result<KnownNodes> load_known_nodes(const fs::path& path) {
  auto text = read_config_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  // The outer result tells of a failed read, the inner optional of a file that does not exist.
  if (!*text) return KnownNodes{};
  auto parsed = parse_known_nodes(**text);
  if (!parsed) return std::unexpected(std::move(parsed.error()).context("parsing " + path.string()));
  return parsed;
}

Result<void> save_known_nodes(const KnownNodes& nodes, const fs::path& path) {
  return write_config_file(path, known_nodes_text(nodes), "known nodes");
}

Result<std::optional<identity::NodeIdentity>> lookup_known_identity(const KnownNodes& nodes, const fs::path& path,
                                                                     std::string_view key) {
  auto it = nodes.nodes.find(std::string(key));
  if (it == nodes.nodes.end()) return std::optional<identity::NodeIdentity>{};
  auto parsed = identity::parse_identity_hex(it->second.identity);
  if (!parsed)
    return std::unexpected(std::move(parsed.error())
                               .context(fmt::format("{} holds an invalid identity for {}; fix it or run `wendro identity "
                                                    "forget {}`",
                                                    path.string(), key, key)));
  return std::optional<identity::NodeIdentity>(*parsed);
}

Result<void> remember_node_identity(const fs::path& path, const std::string& key, const identity::NodeIdentity& id,
                                    std::optional<std::string> node_id) {
  // A file that fails to load stops the call here, before the save could replace its other
  // entries.
  auto nodes = load_known_nodes(path);
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  auto now = Timestamp::now();
  // The whole entry is replaced, so passing no node_id also removes one stored earlier. The zero
  // fraction keeps the time to whole seconds.
  nodes->nodes[key] = KnownNode{.identity = id.hex(), .node_id = std::move(node_id),
                                .verified_at = Timestamp(now.seconds(), 0).to_rfc3339()};
  return save_known_nodes(*nodes, path);
}

}  // namespace wendro::client
