/*
 * Builds download archives, serves them in chunks and sweeps them at intervals. Paths from a node
 * or a project are first turned into a selection, which prepare_archive_locally builds into an
 * archive; its id then goes back to the client, which uses it to ask for chunks. Failures become
 * error replies carrying the request id. The sweep runs apart from requests and shares only the
 * archives directory with them.
 */
#include "daemon/files/archive_requests.hpp"

#include <sys/stat.h>

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/files/archives.hpp"
#include "daemon/files/node_requests.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "util/run_blocking.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::files {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
namespace fs = std::filesystem;

namespace {

const Log& archive_log() {
  static const Log l("wendro_daemon::server::archive_handlers");
  return l;
}

// The data directory lookup may be unset, may fail, or may give a directory whose archive folder
// cannot be had; the shared prefix tells the client which part of the request failed.
Answer<fs::path> archives_of(const FilesServices& services) {
  if (!services.data_dir) return std::unexpected(std::string("archive directory unavailable: no data directory"));
  auto data = services.data_dir();
  if (!data) return std::unexpected("archive directory unavailable: " + data.error().to_string());
  auto dir = archive_dir(*data);
  if (!dir) return std::unexpected("archive directory unavailable: " + dir.error());
  return dir;
}

}  // namespace

// Takes the selection as a value or an error, so both callers leave the error reply to this
// function. The selection is judged before the archives directory is looked up, so a bad path is
// reported even when that directory is unavailable.
ServerMessage prepare_archive_locally(const FilesServices& services, const std::string& request_id, const std::string& node_label,
                                      const Answer<std::vector<ArchiveSelection>>& selection) {
  auto error = [&](std::string message) { return ServerMessage::make(sm::ArchiveError{request_id, std::move(message)}); };
  if (!selection) return error(selection.error());
  // Reached when the request lists no paths, since the callers turn each path into one entry or
  // fail.
  if (selection->empty()) return error("nothing selected to archive");
  auto dir = archives_of(services);
  if (!dir) return error(dir.error());
  auto built = build_download_archive(*dir, *selection);
  if (!built) return error(built.error());
  archive_log().info("download archive ready", {kv("archive_id", built->id.to_string()), kv("size", std::to_string(built->size)),
                                                kv("files", std::to_string(built->file_count))});
  return ServerMessage::make(sm::ArchiveReady{request_id, node_label, built->id, built->size, built->file_count});
}

ServerMessage prepare_archive_from_paths(const FilesServices& services, const cm::FsPrepareArchive& request) {
  auto selection = [&]() -> Answer<std::vector<ArchiveSelection>> {
    std::vector<ArchiveSelection> paths;
    for (const auto& p : request.paths) {
      auto path = parse_absolute_path(p);
      // One bad path fails the whole request; no archive is built from the rest.
      if (!path) return std::unexpected(path.error());
      paths.push_back({.path = *path});
    }
    return paths;
  };
  return prepare_archive_locally(services, request.request_id, local_node_label(services), selection());
}

ServerMessage prepare_project_archive(const FilesServices& services, const cm::PrepareProjectArchive& request) {
  auto error = [&](std::string message) { return ServerMessage::make(sm::ArchiveError{request.request_id, std::move(message)}); };
  // A missing lookup gives the same reply as an unknown project.
  auto folder = services.project_location ? services.project_location(request.project_id) : std::nullopt;
  if (!folder) return error(fmt::format("project {} not found", request.project_id.to_string()));
  // The selection points into `root`, which stays open until the archive is built.
  auto root = open_project_root(*folder);
  auto selection = [&]() -> Answer<std::vector<ArchiveSelection>> {
    // A root that failed to open is reported through the selection, so it is never dereferenced
    // below.
    if (!root) return std::unexpected(root.error());
    std::vector<ArchiveSelection> paths;
    for (const auto& p : request.paths) {
      auto resolved = resolve_project_path(*root, p);
      if (!resolved) return std::unexpected(resolved.error());
      // The entry keeps a pointer to the opened root and the path relative to it, where an entry
      // for a plain node path has only the path.
      paths.push_back({.path = resolved->canonical, .root = &*root, .rel = resolved->rel});
    }
    return paths;
  };
  return prepare_archive_locally(services, request.request_id, local_node_label(services), selection());
}

// Failures here are chunk errors, not archive errors, because the client is waiting for a chunk.
ServerMessage read_archive_chunk_reply(const FilesServices& services, const cm::ReadArchiveChunk& request) {
  auto dir = archives_of(services);
  if (!dir) return ServerMessage::make(sm::FsChunkError{request.request_id, local_node_label(services), dir.error()});
  return read_archive_chunk(*dir, request.request_id, local_node_label(services), request.archive_id, request.offset, request.len,
                            wendro::Clock::real().now_system());
}

// Sweeps once at start and then after each wait. The shared pointer is taken by value, so the
// services live as long as the loop.
asio::awaitable<void> run_archive_sweep(std::shared_ptr<const FilesServices> services) {
  wendro::Timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Each early return ends only this pass. The data directory is looked up anew every time, so a
    // failure now does not stop later sweeps.
    auto sweep = [&] {
      if (!services->data_dir) return;
      auto data = services->data_dir();
      if (!data) {
        archive_log().warn("download archive sweep failed", {kv("error", data.error().to_string())});
        return;
      }
      struct stat st {};
      const fs::path dir = *data / "archives";
      if (::stat(dir.c_str(), &st) != 0) return;  // no archive was ever built
      sweep_download_archives(dir, wendro::Clock::real().now_system());
    };
    // The sweep works on the file system, so it goes to the blocking pool when there is one and
    // does not hold up the executor. Without a pool it runs in place.
    if (services->blocking) {
      co_await run_blocking(*services->blocking, [&] {
        sweep();
        return 0;
      });
    } else {
      sweep();
    }
    // The wait starts after the sweep has finished, so passes never overlap, however long one
    // takes.
    timer.expires_after(kArchiveSweepEvery);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

void spawn_archive_sweep(asio::any_io_executor ex, std::shared_ptr<const FilesServices> services) {
  // The lambda only starts the coroutine, which holds its own copy of the pointer, so nothing in
  // the running loop depends on the lambda's capture.
  spawn_logged(ex, "download archive sweep", [services]() { return run_archive_sweep(services); });
}

}  // namespace wendro::daemon::files
