#pragma once
// `wendro pairing`: generate a pairing code (shown once), set a custom password read from the
// terminal or standard input, clear it, or show whether pairing is active. The daemon makes,
// keeps and checks the secret; this prints what it answers.

#include <functional>
#include <optional>
#include <string>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/pairing/pairing.hpp"

namespace wendro::client {

bool is_pairing_command(const cli::Matches& command);

// "less than a minute", whole minutes under two hours, whole days from 48 hours, else hours.
std::string humanize_duration_ms(std::int64_t ms);
// "%Y-%m-%d %H:%M" in the local zone, or "unix ms N" out of the calendar's range.
std::string format_local_time_ms(std::int64_t ms);
std::string describe_pairing_status(const PairingStatus& status, std::int64_t now_ms);
std::string describe_pairing_expiry(const PairingStatus& status, std::int64_t now_ms);

// Where the password of `pairing set` comes from: the terminal (asked twice, not echoed) or
// one line of piped standard input.
struct PasswordSource {
  bool terminal = false;
  std::function<std::optional<std::string>(const std::string& prompt)> read_line;  // none: could not read
};
PasswordSource process_password_source();
// The trimmed password of 16 to 256 characters.
Result<std::string> read_pairing_password(const PasswordSource& source);

Task<Result<void>> run_pairing_command(const cli::Matches& command, DaemonConnection& connection,
                                       const Console& console, PasswordSource password = process_password_source());

}  // namespace wendro::client
