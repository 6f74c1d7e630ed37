#pragma once
// `wendro identity list` and `wendro identity forget ADDRESS`: the verified node identities of
// known_nodes.toml, handled before any connection. (`identity show` asks the connected node.)

#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace wendro::client {

struct IdentityCommand {
  enum class Kind { show, list, forget };
  Kind kind = Kind::list;
  std::string address;  // forget: host:port as the client dialed it
};

// What the command prints on standard output.
Result<std::string> run_identity_command(const IdentityCommand& command, const std::filesystem::path& path);

}  // namespace wendro::client
