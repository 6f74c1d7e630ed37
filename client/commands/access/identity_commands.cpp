/*
 * Lists the recorded node identities or drops one of them. run_identity_command loads the file
 * first, so a load error ends either action; listing only formats what was loaded, while forget
 * edits the loaded map and saves it back to the same path.
 */
#include "client/commands/access/identity_commands.hpp"

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/connection/known_nodes.hpp"
#include "client/connection/pin_registry.hpp"

namespace wendro::client {

namespace {

std::string listing(const KnownNodes& nodes, const std::filesystem::path& path) {
  if (nodes.nodes.empty()) return "No verified node identities in " + path.string() + ".\n";
  std::string out = fmt::format("{:<32} {:<20} {:<37} VERIFIED\n", "ADDRESS", "FINGERPRINT", "NODE ID");
  for (const auto& [key, node] : nodes.nodes) {
    // A stored identity that does not parse still gets its row, marked (invalid), so one bad entry
    // does not hide the rest.
    auto identity = identity::parse_identity_hex(node.identity);
    out += fmt::format("{:<32} {:<20} {:<37} {}\n", truncate_with_ellipsis(key, 32),
                       identity ? identity::identity_fingerprint(identity->key) : std::string("(invalid)"),
                       node.node_id.value_or("-"), node.verified_at);
  }
  return out;
}

}  // namespace

Result<std::string> run_identity_command(const IdentityCommand& command, const std::filesystem::path& path) {
  auto nodes = load_known_nodes(path);
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  switch (command.kind) {
    case IdentityCommand::Kind::list:
      return listing(*nodes, path);
    case IdentityCommand::Kind::forget: {
      // A bracketed IPv6 address has colons even without a port, so [::1] is caught by its closing
      // bracket.
      auto address = parse_host_port(command.address);
      // A bare host would quietly mean port 9178: forgetting needs the address as dialed.
      if (!address || command.address.find(':') == std::string::npos || command.address.ends_with(']'))
        return failf("invalid address `{}`: use host:port", command.address);
      auto key = known_node_key(address->first, address->second);
      // erase returns how many entries it removed; on 0 the file is left unwritten.
      if (nodes->nodes.erase(key) == 0) return failf("no identity is recorded for {} in {}", key, path.string());
      if (auto saved = save_known_nodes(*nodes, path); !saved) return std::unexpected(std::move(saved.error()));
      return "Forgot the identity of " + key + ". The next connection verifies it again with your token.\n";
    }
    // Show cannot be answered from the file, so it ends in the error below.
    case IdentityCommand::Kind::show:
      break;
  }
  return fail("identity show needs a connection to the node");
}

}  // namespace wendro::client
