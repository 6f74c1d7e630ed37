#pragma once
// The download archive requests: prepare an archive of absolute paths or of paths inside a
// project, and read one window of a prepared archive; and the sweep task that removes archives
// nobody read for an hour. Blocking calls, one reply each.

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/files/archives.hpp"
#include "daemon/files/files_services.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::files {

inline constexpr std::chrono::milliseconds kArchiveSweepEvery{600'000};

// One archive of a resolved selection, or the selection's error: `ArchiveReady` labelled with
// `node_label`, else `ArchiveError` ("nothing selected to archive" for an empty selection).
ServerMessage prepare_archive_locally(const FilesServices& services, const std::string& request_id, const std::string& node_label,
                                      const Answer<std::vector<ArchiveSelection>>& selection);
ServerMessage prepare_archive_from_paths(const FilesServices& services, const client_message::FsPrepareArchive& request);
ServerMessage prepare_project_archive(const FilesServices& services, const client_message::PrepareProjectArchive& request);
ServerMessage read_archive_chunk_reply(const FilesServices& services, const client_message::ReadArchiveChunk& request);

// Sweeps the archive folder at once and then every 10 minutes on the pool, until its loop stops.
boost::asio::awaitable<void> run_archive_sweep(std::shared_ptr<const FilesServices> services);
// Starts `run_archive_sweep` on `ex`; called once by start-up.
void spawn_archive_sweep(boost::asio::any_io_executor ex, std::shared_ptr<const FilesServices> services);

}  // namespace wendro::daemon::files
