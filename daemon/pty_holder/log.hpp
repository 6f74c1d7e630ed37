#pragma once
// Log targets of the terminal holder and the daemon's side of it.

#include <string_view>

namespace wendro::daemon::pty_holder {

inline constexpr std::string_view kHolderTarget = "wendro_daemon::pty_holder::server";
inline constexpr std::string_view kLauncherTarget = "wendro_daemon::pty_holder::launcher";
inline constexpr std::string_view kLinkTarget = "wendro_daemon::pty_holder::link";
inline constexpr std::string_view kLifecycleTarget = "wendro_daemon::pty_lifecycle";

}  // namespace wendro::daemon::pty_holder
