#pragma once
// The root options of `wendro`, read from the command line or their environment variables
// before the subcommand name, as every command body receives them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wendro::client {

struct RootOptions {
  std::optional<std::string> host;      // --host / WENDRO_HOST
  std::optional<std::uint16_t> port;    // --port / WENDRO_PORT
  std::optional<std::string> token;     // --token / WENDRO_TOKEN
  bool token_from_command_line = false; // the token was typed on the command line
  std::vector<std::string> nodes;       // --nodes / WENDRO_NODES, split at commas
  bool tls = false;                     // --tls / WENDRO_TLS
  std::optional<std::string> identity;  // --identity / WENDRO_IDENTITY (64 hex)
  std::optional<std::string> profile;   // --profile / WENDRO_PROFILE
};

}  // namespace wendro::client
