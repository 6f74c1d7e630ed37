#pragma once
// Creating a terminal session whose child runs inside a terminal holder, so that it survives a
// daemon restart: the output path first (its first chunk is the resize marker, published before
// any reader runs), then the holder, then the store's session and holder rows, the persistence
// worker and the entry in the session map.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/holder/holder_bodies.hpp"

namespace wendro::daemon::session {

struct HeldSessionStart {
  std::optional<Uuid> session_id;  // a new id when unset
  std::optional<std::string> name;
  std::string program;
  std::vector<std::string> args;
  std::string working_dir;
  holder::EnvPairs env;
  std::uint16_t cols = kDefaultCols, rows = kDefaultRows;
  std::optional<std::string> run_as_user;
  std::filesystem::path holders_dir;
  std::optional<std::filesystem::path> holder_program;  // the daemon's own executable when unset
};

inline constexpr std::string_view kRunAsRefused =
    "running a session as another account is not available on this node yet";

// The new session. Errors: `kRunAsRefused` for a run-as request, "failed to start the terminal:
// <cause>" when the holder could not be started, the store's error when the session or holder
// row could not be stored (the holder and its program are then ended: a session the store does
// not hold could not be found again after a restart).
boost::asio::awaitable<Result<std::shared_ptr<Session>>> create_held_session(SessionManager& sessions,
                                                                             HeldSessionStart start,
                                                                             boost::asio::thread_pool& blocking,
                                                                             db::DatabaseHandle db);

// The command line as recorded with the session: the program and its arguments, space-joined.
std::string command_text(const std::string& program, const std::vector<std::string>& args);

}  // namespace wendro::daemon::session
