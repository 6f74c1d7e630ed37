#pragma once
// `wendro logs`: the tail of a daemon's own log, a connected app's native log or web-view
// diagnostics, and its performance recorder, fetched through the connected daemon.

#include <filesystem>
#include <optional>
#include <string>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"

namespace wendro::client {

bool is_logs_command(const cli::Matches& command);

// The recorder's answer: pretty JSON when it parses, else as received; to `out` or stdout.
Result<void> emit_perf_recording(const Console& console, const std::string& client_id,
                                const std::optional<std::string>& json,
                                const std::optional<std::filesystem::path>& out);

Task<Result<void>> run_logs_command(const cli::Matches& command, DaemonConnection& connection, const Console& console);

}  // namespace wendro::client
