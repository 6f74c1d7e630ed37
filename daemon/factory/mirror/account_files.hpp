#pragma once
// Files crossing between an OS account's factory folder and the daemon's own folders. The
// account (and so its agent) controls its folder, so the daemon opens it without following
// links, reads only a regular file that account owns with one link, and creates files there
// only beside it, never through a name the account could point elsewhere.

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::factory {

// The account's factory folder ("factory" under the home of "wendro-factory", ".wendro-factory"
// under any other), made by the account (mode 0700) when it is missing. Hand-over bundles an
// hour old in it (left by a daemon that stopped half way) are removed.
boost::asio::awaitable<Result<std::filesystem::path>> ensure_factory_user_dir(std::string account);

// Copies `name` of the account's `folder` into `destination` (made when missing) under a fresh
// "{uuid}.bundle" name and returns the copy's path. Refuses a folder that is a link ("it is a
// symbolic link"), a name that is not a plain file name, and a file that is a link or not the
// account's own plain file.
Result<std::filesystem::path> stage_bundle_file(const platform::Account& account, const std::filesystem::path& folder,
                                                std::string_view name, const std::filesystem::path& destination);

// stage_bundle_file into `scratch`, then the account's file is removed, whatever the copy gave
// (only the name in that folder, never what a link would point at).
Result<std::filesystem::path> take_file_out_of_folder(const platform::Account& account, const std::filesystem::path& folder,
                                                      std::string_view name, const std::filesystem::path& scratch);

// Writes a copy of the daemon's `source` as `name` in the account's `folder`, owned by the
// account and readable by it alone; an earlier file of that name is replaced. The folder must
// be the account's own and no link.
Result<void> put_file_into_folder(const std::filesystem::path& source, const platform::Account& account,
                                  const std::filesystem::path& folder, std::string_view name);

}  // namespace wendro::factory
