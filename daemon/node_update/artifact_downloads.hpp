#pragma once
// Serving the verified client builds: the list, the chunked download over the client's own
// connection (256 KiB pieces, at most 16 handed to the writer and not yet written, so a slow
// client slows the reading instead of growing a queue), and GET /clients/{kind}/{platform}
// with one open-ended range. Every path serves only what was verified just before, through
// the handle that was hashed.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/server/client_outbound.hpp"
#include "daemon/server/router.hpp"
#include "protocol/update/client_artifact.hpp"

namespace wendro::daemon::node_update {

inline constexpr std::uint64_t kChunkSize = 262144;
inline constexpr std::size_t kMaxQueuedChunks = 16;

struct DownloadServices {
  boost::asio::thread_pool* blocking = nullptr;
  std::string version;  // the daemon's own: its builds are preferred in a slot
};

boost::asio::awaitable<void> stream_client_artifact(const server::ClientOutbound& out, const DownloadServices& services,
                                                    ClientArtifactKind kind, std::string platform);

// The start of "bytes=N-" when 0 < N < size; none for every other value (the whole file).
std::optional<std::uint64_t> parse_single_byte_range(std::optional<std::string_view> header, std::uint64_t size);

server::Handler client_download_route(DownloadServices services);

}  // namespace wendro::daemon::node_update
