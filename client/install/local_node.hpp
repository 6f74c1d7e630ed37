#pragma once
// The node the desktop application runs itself on this computer (its local mode): a `wendrod`
// in a folder the application owns, on loopback, started and stopped by the application.
// `wendro local-node setup` lays it out and refreshes its programs; `promote` lets it run on
// its own (a systemd user unit starts it), `demote` hands it back.
//
//   DIR/bin/wendrod, DIR/bin/wendro   the daemon this client carries, and a copy of this client
//   DIR/bin/version                   this client's version, written once both are in place
//   DIR/bin/*.old-<ms>                programs moved aside by a replacement, swept by the next setup
//   DIR/config/config.toml            the node's configuration

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/install/pairing_section.hpp"
#include "client/install/service_systemd.hpp"
#include "util/error.hpp"

namespace wendro::client::install {

// The user unit that starts a promoted local node.
inline constexpr std::string_view kLocalNodeUnit = "wendrod-local";

struct LocalNodeSetup {
  std::filesystem::path daemon;
  std::filesystem::path config;
  std::string version;
  bool config_written = false;
};
// {"daemon":…,"config":…,"version":…,"config_written":…} on one line.
std::string local_node_setup_json(const LocalNodeSetup& setup);

struct LocalNodePromotion {
  std::string autostart;
  bool started = false;
};
std::string local_node_promotion_json(const LocalNodePromotion& promotion);

// `bytes` put at `target` through "<target>.new" and renames; a program running from `target`
// keeps running from its moved-aside file "<target>.old-<unix ms>".
Result<void> write_daemon_payload(const std::filesystem::path& target, std::string_view bytes);
// True when the configuration exists and is not marked `managed_by_app = true`.
Result<bool> is_promoted_config(const std::filesystem::path& config);
// A new local node's configuration: marked as run by the application, loopback, a fresh
// token, update checks off.
Result<std::string> render_local_node_config(const std::string& display_name, std::uint16_t port,
                                             const std::string& claude_bin, const std::optional<NewPairing>& pairing);

// Where the daemon program to carry is read from and the version stamp to write: this client's
// own in the command; tests name their own.
struct LocalNodeSources {
  std::filesystem::path daemon;      // the daemon program this client carries
  std::filesystem::path client;      // the running client program
  std::string version;
};
Result<LocalNodeSources> local_node_sources();

Result<LocalNodeSetup> setup_local_node(const std::filesystem::path& dir, std::uint16_t port,
                                        const std::optional<std::filesystem::path>& pairing_code_file,
                                        const LocalNodeSources& sources, const Console& console);
Result<LocalNodePromotion> promote_local_node(const std::filesystem::path& dir, bool network,
                                             const std::optional<std::filesystem::path>& pairing_code_file,
                                             const ServiceLayer& services, const Console& console);
Result<void> demote_local_node(const std::filesystem::path& dir, const ServiceLayer& services);

// The unit file that starts the promoted node at sign-in, and its text.
Result<std::filesystem::path> local_node_unit_path();
std::string local_node_unit_text(const std::filesystem::path& daemon, const std::filesystem::path& config);

bool is_local_node_command(const cli::Matches& c);
Result<void> run_local_node_command(const cli::Matches& c, const Console& console);

}  // namespace wendro::client::install
