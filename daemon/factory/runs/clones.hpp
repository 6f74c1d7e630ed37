#pragma once
// A run's work clone lives in the factory folder of the OS account it runs as: "factory" under
// the home of "wendro-factory", ".wendro-factory" under any other account's home, then the
// run's id. A clone is removed as that account (never as the daemon's own), named relative to
// its parent folder so that no path of it is read as an option.

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::string_view kFactoryAccount = "wendro-factory";

// The account's factory folder: "factory" under the home of "wendro-factory", ".wendro-factory"
// under any other account's home; fails when the account has no home.
Result<std::filesystem::path> factory_user_dir_path(std::string_view account);
// The factory folder of `account` joined with `name`; fails when the account has no home.
Result<std::filesystem::path> join_display(std::string_view account, std::string_view name);

// "rm -rf -- {name}" as the account in the clone's parent folder, under 300 s; a folder that
// is not there is removed already.
boost::asio::awaitable<Result<void>> remove_clone(std::string account, std::filesystem::path clone);

// Starts the removal of a finished run's clone in the background and returns at once; never
// fails its caller (a failed removal is logged).
void remove_run_clone(const FactoryEngine& engine, const Uuid& run_id, std::string_view account);

}  // namespace wendro::factory
