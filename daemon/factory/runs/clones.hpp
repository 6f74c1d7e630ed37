#pragma once
// A run's work clone lives in the factory folder of the OS account it runs as: "factory" under
// the home of "wendro-factory", ".wendro-factory" under any other account's home, then the
// run's id. Clones are removed as that account, which this node does not run yet: a finished
// run's clone that is still there is reported, never removed as the daemon's own account.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::string_view kFactoryAccount = "wendro-factory";

// The factory folder of `account` joined with `name`; fails when the account has no home.
Result<std::filesystem::path> join_display(std::string_view account, std::string_view name);

// Returns at once; never fails its caller.
void remove_run_clone(const Uuid& run_id, std::string_view account);

}  // namespace wendro::factory
