#pragma once
// `create_directory`: a folder made with its missing parents, answered with the folder's
// canonical path (the path as given when it cannot be resolved), or the failure.

#include <string_view>

#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::files {

// `directory_created` {path}, or `error` "failed to create directory: <why>". Blocking.
ServerMessage create_directory_reply(std::string_view path);

}  // namespace wendro::daemon::files
