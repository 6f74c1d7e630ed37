#pragma once
// `wendro install`: put a node on this Linux machine. The daemon executable is written into the
// install folder (a temporary file there, synced, renamed over the target, so a running daemon
// keeps its file), its config.toml written owner-only, and a systemd unit made to start it: a
// system unit for root, a user unit with `--user`. A wizard asks for each setting unless
// `--non-interactive`; `--json` reports one JSON line and never starts the daemon. The host
// firewall is never changed.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "client/install/pairing_section.hpp"
#include "util/error.hpp"

namespace wendro::client::install {

struct InstallOptions {
  bool non_interactive = false;
  std::optional<std::string> name;
  bool json = false;
  std::optional<std::uint16_t> port;
  std::optional<std::string> bind;
  bool user = false;
  bool reinstall = false;
  std::optional<std::string> user_secret;  // a custom pairing password
  bool pairing_code = false;
  std::optional<std::filesystem::path> pairing_code_file;
};
Result<InstallOptions> install_options(const cli::Matches& command);

// The daemon build the install writes: "wendrod" beside this client (the co-located layout
// every node keeps), or none.
std::optional<std::filesystem::path> daemon_payload();

// The client port a former config.toml names before its first table, else the first even
// offset from 9178 to 9498 whose port and the next are free, else 9178.
std::uint16_t default_client_port(const std::optional<std::string>& former_config);
// A 16-bit decimal with an optional leading "+"; none otherwise.
std::optional<std::uint16_t> parse_port(std::string_view text);

// system: /opt/wendro/bin; user: ${XDG_DATA_HOME:-~/.local/share}/wendro/bin.
Result<std::filesystem::path> default_install_dir(bool user_install);

// 32 random bytes as 64 lower-case hex digits: a new admin token.
Result<std::string> generate_auth_token();
// This machine's host name, else "my-node".
std::string host_display_name();
// The claude command line on PATH or in the usual per-user places.
std::optional<std::filesystem::path> find_claude_bin();
// The daemon's config.toml, owner-only from its creation, replaced through a temporary file.
Result<void> write_config_file(const std::filesystem::path& path, std::string_view text);

// The daemon's config.toml text, with its `[pairing]` section when there is one.
std::string render_daemon_config(const std::string& name, const std::string& bind, std::uint16_t port,
                                 const std::string& token, const std::string& claude_bin,
                                 const std::optional<NewPairing>& pairing = std::nullopt);

// The pairing values of an install: the code file, else the password, else a new code when
// asked for (or, interactively, agreed to); none otherwise.
Result<std::optional<NewPairing>> install_pairing(const InstallOptions& options, const Console& console);

// A temporary file in the target's folder (created exclusively, never through a link), synced
// and renamed over the target, so a running program keeps its file.
Result<void> write_executable(const std::filesystem::path& target, const std::filesystem::path& source);

// A system install needs root; a user install never does. No self-elevation.
Result<void> check_install_rights(bool user_install, uid_t euid);

Result<void> install_daemon(const InstallOptions& options, const Console& console);

// The command: its options, the rights, the check for a node already on this machine (which
// may repair it, or end the command), then the install.
Task<Result<void>> run_install_command(const cli::Matches& command, const Console& console);

}  // namespace wendro::client::install
