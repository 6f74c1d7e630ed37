#pragma once
// Serving the verified client builds: the list, the chunked download over the client's own
// connection (256 KiB pieces, at most 16 handed to the writer and not yet written, so a slow
// client slows the reading instead of growing a queue), and GET /clients/{kind}/{platform}
// with one open-ended range. Every path serves only what was verified just before, through
// the handle that was hashed.

#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/node_update/client_store.hpp"
#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "daemon/server/http/message.hpp"
#include "daemon/server/http/routes/router.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/update/client_artifact.hpp"

namespace wendro::daemon::node_update {

inline constexpr std::uint64_t kChunkSize = 262144;
inline constexpr std::size_t kMaxQueuedChunks = 16;

struct DownloadServices {
  boost::asio::thread_pool* blocking = nullptr;
  std::string version;  // the daemon's own: its builds are preferred in a slot
};

// Serves one download_client_artifact for the whole transfer: everything the client learns
// arrives as messages on `out`.
boost::asio::awaitable<void> stream_client_artifact(const server::ClientOutbound& out, const DownloadServices& services,
                                                    ClientArtifactKind kind, std::string platform);
// The transfer's tails: a client_artifact_error with the request's kind and platform, and the
// one a chunk the writer dropped ends with (the client starts again from 0).
void send_client_artifact_error(const server::ClientOutbound& out, ClientArtifactKind kind, const std::string& platform,
                                std::string message);
void report_dropped_artifact_chunk(const server::ClientOutbound& out, ClientArtifactKind kind, const std::string& platform,
                                   std::uint64_t offset);

// The client_artifact_list of every slot whose current build verifies (hashed on the pool).
boost::asio::awaitable<std::vector<ServerMessage>> handle_list_client_artifacts(const DownloadServices& services);

// The start of "bytes=N-" when 0 < N < size; none for every other value (the whole file).
std::optional<std::uint64_t> parse_resume_range(std::optional<std::string_view> header, std::uint64_t size);

// The response body: `length` bytes from the handle's position, in pieces of at most 256 KiB;
// a read failure or an early end cuts the response short.
server::BodyStream artifact_body_stream(std::shared_ptr<VerifiedClientArtifact> artifact, std::uint64_t length);
// Positions the verified handle at `start` and streams the `length` bytes from there; the seek's
// error otherwise (the handle is closed with the last reference).
Result<server::BodyStream> open_artifact_body_at(std::shared_ptr<VerifiedClientArtifact> artifact, std::uint64_t start,
                                                 std::uint64_t length);

// GET /clients/{kind}/{platform}: the verified build, from the open-ended range's start (206)
// or whole (200). Mounted behind the client port's token check.
server::Handler client_artifact_download_handler(DownloadServices services);

}  // namespace wendro::daemon::node_update
