#pragma once
// Small routines the session manager's neighbours share: removing one file inside a managed root
// folder without ever leaving it, and the process-wide HTTP client of the agent program version
// checks. (The continue arguments of a restart are `session::continue_args_for_restart`.)

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/http/http_client.hpp"

namespace wendro::daemon::session_process {

// Removes `relative` (a file, a link itself, or an empty folder) below `root`; the path is
// resolved through a handle of the root, so ".." or a link cannot lead it outside. A file that
// is already gone counts as removed. Errors: the root's opening failure, "remove <relative>:
// <cause>".
Result<void> remove_scoped_file(const std::filesystem::path& root, std::string_view relative);

// Built on first use and shared: requests time out after 10 seconds.
const http::HttpClient& version_check_client();

}  // namespace wendro::daemon::session_process
