#pragma once
// Registers the project and node file requests, the download archive requests and the folder
// search with the server core. Every one of them runs its file work on the blocking pool and
// answers exactly one reply; a blocking task that throws is answered with its kind's error
// reply ("read task failed: {}" and the like) instead of being lost.

#include <memory>

#include "daemon/files/files_services.hpp"
#include "daemon/server/request_handlers.hpp"

namespace wendro::daemon::files {

void add_file_handlers(server::HandlerTable& table, std::shared_ptr<const FilesServices> services);

}  // namespace wendro::daemon::files
