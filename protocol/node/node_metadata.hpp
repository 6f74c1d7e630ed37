#pragma once
// What a node says about itself when a peer link opens, and the parts it shares with the
// node records that clients see.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

// A named program that clients may start as a session on the node.
struct NodeCommand {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  bool enabled = true;
};
REC_DECLARE(NodeCommand)

enum class NodeHostScope : std::uint8_t { System, User };
REC_DECLARE(NodeHostScope)

// The machine and account a daemon runs under.
struct NodeHost {
  std::optional<std::string> machine_id;
  std::optional<std::string> hostname;
  NodeHostScope scope{};
  std::optional<std::string> os_user;
};
REC_DECLARE(NodeHost)

// Read from the entries of a hello message beside the message's own keys; nothing required.
struct NodeMetadata {
  std::optional<std::string> display_name;
  std::optional<std::string> version;
  std::optional<std::string> platform;
  std::optional<std::string> advertise_address;
  std::vector<std::string> addresses;
  std::optional<std::string> default_pty_shell;
  std::optional<std::string> default_session_user;
  std::optional<std::string> default_agent_dir;
  std::optional<std::string> agent_workspaces_dir;
  std::optional<std::string> daemon_hash;
  std::optional<std::uint16_t> peer_port;
  std::vector<NodeCommand> commands;
  std::optional<std::string> build_date;
  std::uint32_t client_artifact_count = 0;
  std::vector<std::string> daemon_platforms;
  std::optional<std::string> cli_version;
  bool web_tls = false;
  std::optional<std::string> tunnel_endpoint_id;
  std::optional<std::string> tunnel_relay_url;
  std::optional<Uuid> instance_id;
  std::optional<NodeHost> host;
};
REC_DECLARE(NodeMetadata)

}  // namespace wendro
