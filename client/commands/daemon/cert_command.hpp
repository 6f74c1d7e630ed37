#pragma once
// `wendro cert`: a browser-trusted certificate for this node's Tailscale MagicDNS name, stored
// beside the daemon's configuration, whose root keys `tls_cert` and `tls_key` then name it.
// Local files and the Tailscale program only; no daemon connection.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "util/error.hpp"

namespace wendro::client {

// WENDRO_TAILSCALE_BIN (else ZAPH_TAILSCALE_BIN) when set to a UTF-8 value, else the bare name
// "tailscale", found through PATH when it is run.
std::string locate_tailscale();

// The text with each key set in the root table: an existing root line of the key replaced in
// place, else a new line put before the first table header (or at the end). Lines come back
// joined with "\n"; a text that ended with a line break still does.
std::string set_toml_root_keys(std::string_view text, const std::vector<std::pair<std::string, std::string>>& keys);

// The MagicDNS name in `tailscale status --json` output, its trailing dots removed.
Result<std::string> magic_dns_name(std::string_view status_json);

struct CertOptions {
  std::optional<std::string> name;
  bool restart = false;
  std::filesystem::path config;
};
Result<void> provision_tls_certificate(const CertOptions& options, const Console& console);

bool is_cert_command(const cli::Matches& c);
Result<void> run_cert_command(const cli::Matches& c, const Console& console);

}  // namespace wendro::client
