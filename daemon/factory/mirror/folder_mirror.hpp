#pragma once
// A folder project's bare mirror in the daemon's factory folder ("repos/folder/{project}.git").
// The owner's folder is read only by the OS account that owns it: the account bundles the
// branch in its factory folder, the daemon copies the bundle out and fetches it into the
// mirror, so every clone of the project starts from the mirror and the daemon never reads the
// owner's folder with its own rights.

#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

std::filesystem::path folder_mirror_path(const std::filesystem::path& factory_dir, const Uuid& project_id);
std::filesystem::path factory_scratch_dir(const std::filesystem::path& factory_dir);

// Creates the mirror when it is missing and makes its `branch` (and HEAD) exactly the folder's
// branch, rewinds included; other branches of the mirror stay. Holds the mirror's lock.
boost::asio::awaitable<Result<std::filesystem::path>> folder_mirror(std::filesystem::path factory_dir, Uuid project_id,
                                                                    std::string folder, std::string branch, std::string account);

}  // namespace wendro::factory
