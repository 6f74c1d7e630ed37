#pragma once
// Small services the configuration loader, saver and migrations rely on: generated secrets,
// the shell and agent commands, stale command pruning, the sandbox name check, the pairing
// verifier of a custom password, retired release addresses and the rollout bucket.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "daemon/config/daemon_config.hpp"
#include "util/json/value.hpp"
#include "util/error.hpp"

namespace wendro::config {

// 32 bytes from the system random generator as 64 lowercase hexadecimal characters.
Result<std::string> generate_secret_hex();

// One enabled command per shell found on the machine, then "Claude agent" when the claude
// program is on the search path.
std::vector<NodeCommand> detect_shells();

// True when some command's program has the file stem "claude" (ASCII case ignored).
bool has_claude_command(const std::vector<NodeCommand>& commands);

// "Claude agent" running `claude_bin` when that is an existing file, else the claude program of
// the search path; none when neither exists.
std::optional<NodeCommand> claude_agent_command(std::string_view claude_bin);

// Keeps every command unless its program is an absolute path to nothing; each dropped one is
// logged.
std::vector<NodeCommand> drop_missing_commands(std::vector<NodeCommand> commands);

// Each sandbox value must be an instance name: 1-63 letters, digits and '-', starting with a
// letter and not ending with '-'.
Result<void> validate_sandboxes(const std::map<std::string, std::string>& sandboxes);

// A new `[pairing]` section for a secret of the kind: the secret checked and put in its
// canonical form, a fresh salt, the PBKDF2 verifier (blocks for a while). Refuses a lifetime
// outside 1 to 31622400 seconds.
Result<PairingSection> new_pairing_section(pairing::PairingKind kind, std::string_view secret,
                                           std::optional<std::uint64_t> lifetime_secs, bool single_use,
                                           std::int64_t now_ms);
// A custom pairing password turned into its stored PBKDF2 verifier (blocks for a while).
Result<PairingSection> make_custom_pairing_verifier(std::string_view password, std::int64_t now_ms);

// True for the addresses of the retired unstable release channel and of the former hosts.
bool is_retired_manifest_url(std::string_view url);

// SHA-256 over `first` then `second`; the first 8 bytes big-endian, modulo 100.
std::uint32_t rollout_bucket(std::string_view first, std::string_view second);

// The current time in Unix milliseconds.
std::int64_t unix_millis_now();

// The same three under the names the pairing handlers and the cluster code know them by.
inline constexpr auto& check_sandbox_names = validate_sandboxes;
inline constexpr auto& make_pairing_verifier = new_pairing_section;
inline constexpr auto& now_unix_millis = unix_millis_now;

}  // namespace wendro::config

namespace wendro::config {

// "localhost" (any case) is 127.0.0.1; brackets around an IPv6 address are removed.
Result<boost::asio::ip::address> parse_bind_address(std::string_view text);

// The base arguments, then "--model" and the model when given, then the extra arguments.
std::vector<std::string> agent_command_args(std::span<const std::string> base, std::optional<std::string_view> model,
                                            std::span<const std::string> extra);

// Moves a notes folder to its new place; nothing when it is already there.
Result<void> move_notes_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// "zaph-" keys of a JSON object renamed to "wendro-"; true when there was one.
bool rename_former_keys(json::Value& object);

// Trimmed, without trailing slashes, ASCII letters lowered.
std::string trim_trailing_slashes(std::string_view url);

// The process-wide "run by the desktop app" switch.
void set_app_managed(bool managed);
bool is_app_managed();
Result<void> refuse_if_app_managed();

}  // namespace wendro::config
