#pragma once
// The connection a daemon hands the holder it starts: one end of a socket pair, open in the
// holder as the descriptor this variable names. The daemon speaks over it at once, so a new
// terminal waits neither for the holder's socket to appear nor for a connect; later daemons
// reach the holder through its socket as before.

#include <string_view>

namespace wendro::daemon::pty_holder {

inline constexpr std::string_view kHandedConnectionEnv = "WENDRO_HOLDER_DAEMON_FD";
// The same variable under the former prefix, which the process's start mirrors.
inline constexpr std::string_view kHandedConnectionLegacyEnv = "ZAPH_HOLDER_DAEMON_FD";
inline constexpr int kHandedConnectionFd = 3;

}  // namespace wendro::daemon::pty_holder
