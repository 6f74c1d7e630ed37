/*
 * Hands staged client builds to clients, either as a run of messages on the client's own
 * connection or as an HTTP response body. Both ways turn kind and platform into a slot folder,
 * verify the build there on the blocking pool, and then read it through the descriptor that was
 * hashed. That descriptor's file position is shared state: reads are sequential and move it on, so
 * a seek must come before the first read and one opened artifact can feed just one transfer.
 */
#include "daemon/node_update/artifact_downloads.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>

#include "daemon/node_update/client_store.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::node_update {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_daemon::node_update::client_artifacts");

constexpr std::string_view kNoneStaged = "no verified client artifact staged for this kind/platform";

// Exactly `n` bytes from the descriptor's position, repeating short reads.
Result<std::string> read_exactly(int fd, std::uint64_t n) {
  std::string buf(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf.data() + got, n - got);
    // A signal that interrupts the read is no failure; the same remainder is asked for again.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(std::strerror(errno));
    // An early end of file is an error rather than a short result, so callers can advance by `n`
    // without checking the length.
    if (r == 0) return fail("early eof");
    got += static_cast<std::size_t>(r);
  }
  return buf;
}

// Runs the verification on the pool, since hashing a whole build would hold up the event loop. An
// unknown slot, a build that does not verify and an exception in the pool job all come back as
// none, so callers give one answer for the three.
asio::awaitable<std::optional<VerifiedClientArtifact>> load(const DownloadServices& s, ClientArtifactKind kind,
                                                            const std::string& platform) {
  auto slot = client_artifact_slot(kind, platform);
  if (!slot) co_return std::nullopt;
  try {
    co_return co_await run_blocking(*s.blocking, [&] { return open_verified_client_artifact(*slot, kind, platform, s.version); });
  } catch (const std::exception& e) {
    kLog.warn("client artifact load task failed", {log::kv("error", e.what())});
    co_return std::nullopt;
  }
}

// Control characters other than tab and bytes from 0x7f up fail, which rejects the whole header
// value.
bool is_visible_or_tab(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  return true;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

void send_client_artifact_error(const server::ClientOutbound& out, ClientArtifactKind kind, const std::string& platform,
                                std::string message) {
  (void)server::send_to_client(out, ServerMessage::make(server_message::ClientArtifactError{kind, platform, std::move(message)}));
}

void report_dropped_artifact_chunk(const server::ClientOutbound& out, ClientArtifactKind kind, const std::string& platform,
                                   std::uint64_t offset) {
  kLog.warn("client artifact: a queued chunk was dropped",
            {log::kv("kind", client_kind_name(kind)), log::kv("platform", platform), log::kv("offset", offset)});
  send_client_artifact_error(out, kind, platform, "the artifact transfer was interrupted; try again");
}

asio::awaitable<std::vector<ServerMessage>> handle_list_client_artifacts(const DownloadServices& s) {
  auto entries = co_await run_blocking(*s.blocking, [&] { return list_client_artifacts(s.version); });
  co_return std::vector<ServerMessage>{ServerMessage::make(server_message::ClientArtifactList{std::move(entries)})};
}

// The receipts form a sliding window in sending order, which bounds the file data waiting to be
// written to 16 pieces of 256 KiB, 4 MiB in all. A build of 600000 bytes goes out at offsets 0,
// 262144 and 524288; the third piece has 75712 bytes, and 524288 + 75712 = 600000 sets `last`.
asio::awaitable<void> stream_client_artifact(const server::ClientOutbound& out, const DownloadServices& s,
                                             ClientArtifactKind kind, std::string platform) {
  auto artifact = co_await load(s, kind, platform);
  if (!artifact) {
    send_client_artifact_error(out, kind, platform, std::string(kNoneStaged));
    co_return;
  }
  const auto& entry = artifact->entry();
  const std::uint64_t total = artifact->size();
  kLog.info("client artifact: starting chunked download",
            {log::kv("kind", client_kind_name(kind)), log::kv("platform", platform), log::kv("total_size", total),
             log::kv("chunk_size", kChunkSize)});
  std::deque<std::shared_ptr<server::DeliveryReceipt>> queued;
  std::uint64_t offset = 0, chunks_sent = 0;
  while (offset < total) {
    if (queued.size() >= kMaxQueuedChunks) {
      auto oldest = std::move(queued.front());
      queued.pop_front();
      // A dropped piece leaves a gap in the client's copy, so the transfer ends here instead of
      // sending what follows.
      if (co_await oldest->wait() == server::Delivery::dropped) {
        report_dropped_artifact_chunk(out, kind, platform, offset);
        co_return;
      }
      continue;
    }
    const std::uint64_t n = std::min(total - offset, kChunkSize);
    auto bytes = read_exactly(artifact->fd(), n);
    if (!bytes) {
      kLog.warn("client artifact: read failed", {log::kv("error", bytes.error().to_string()), log::kv("offset", offset)});
      send_client_artifact_error(out, kind, platform, "cannot read the artifact: " + bytes.error().to_string());
      co_return;
    }
    server_message::ClientArtifactChunk chunk{.kind = kind, .platform = platform, .version = entry.version,
                                              .sha256 = entry.sha256, .filename = entry.filename, .total_size = total,
                                              .offset = offset, .data = {}, .last = offset + n == total};
    chunk.data.bytes.assign(bytes->begin(), bytes->end());
    bytes->clear();
    auto receipt = out.queue_text_with_receipt(to_json(ServerMessage::make(std::move(chunk))));
    if (!receipt) co_return;  // the client is gone
    queued.push_back(std::move(*receipt));
    offset += n;
    ++chunks_sent;
    if (chunks_sent % 50 == 0)
      kLog.debug("client artifact: chunk progress",
                 {log::kv("chunks_sent", chunks_sent), log::kv("offset", offset), log::kv("total_size", total)});
  }
  // Queuing the last piece does not prove it was written: up to 16 receipts are still open, and
  // the download counts as complete only when none of them reports a drop.
  for (auto& r : queued) {
    if (co_await r->wait() == server::Delivery::dropped) {
      report_dropped_artifact_chunk(out, kind, platform, offset);
      co_return;
    }
  }
  kLog.info("client artifact: download complete", {log::kv("chunks_sent", chunks_sent), log::kv("total_size", total)});
}

// With a size of 1000, "bytes=400-" gives 400, while "bytes=400-499", "bytes=-500", "bytes=0-" and
// "bytes=1000-" give none. A comma, meaning a list of ranges, is declined the same way.
std::optional<std::uint64_t> parse_resume_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header || !is_visible_or_tab(*header)) return std::nullopt;
  std::string_view v = trim(*header);
  if (!v.starts_with("bytes=") || v.find(',') != std::string_view::npos) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-');
  if (dash == std::string_view::npos || !trim(v.substr(dash + 1)).empty()) return std::nullopt;
  std::string_view number = trim(v.substr(0, dash));
  if (number.starts_with('+')) number.remove_prefix(1);
  // 19 digits reach at most 9999999999999999999, below the 64-bit limit of 18446744073709551615,
  // so the sum below cannot overflow.
  if (number.empty() || number.size() > 19) return std::nullopt;
  std::uint64_t start = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    start = start * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (start == 0 || start >= size) return std::nullopt;
  return start;
}

server::BodyStream artifact_body_stream(std::shared_ptr<VerifiedClientArtifact> artifact, std::uint64_t length) {
  // The captures live in the function object, not in the coroutine frame, so the stored BodyStream
  // must stay alive until the coroutine has finished. The captured pointer keeps the descriptor
  // open for that time.
  return [artifact = std::move(artifact), length](server::BodyWriter& w) -> asio::awaitable<Result<void>> {
    std::uint64_t left = length;
    while (left > 0) {
      auto piece = read_exactly(artifact->fd(), std::min(left, kChunkSize));
      if (!piece) co_return std::unexpected(std::move(piece.error()));
      if (auto wrote = co_await w.write(*piece); !wrote) co_return wrote;
      left -= piece->size();
    }
    co_return Result<void>{};
  };
}

Result<server::BodyStream> open_artifact_body_at(std::shared_ptr<VerifiedClientArtifact> artifact, std::uint64_t start,
                                                 std::uint64_t length) {
  // Verification left the position at 0, so a start of 0 changes nothing. The seek happens before
  // any status is chosen, so its failure can still be answered with a 500.
  if (::lseek(artifact->fd(), static_cast<off_t>(start), SEEK_SET) < 0) return fail(std::strerror(errno));
  return artifact_body_stream(std::move(artifact), length);
}

server::Handler client_artifact_download_handler(DownloadServices services) {
  auto s = std::make_shared<const DownloadServices>(std::move(services));
  return [s](const server::Request& req, const server::Params& params) -> asio::awaitable<server::Response> {
    const std::string& kind_text = params.at(0);
    // Copied because it is needed across the wait below; `kind_text` is read only before it.
    std::string platform = params.at(1);
    auto kind = client_kind_from_name(kind_text);
    if (!kind) co_return server::Response::text(req, server::status::bad_request, "text/plain; charset=utf-8", "unknown kind: " + kind_text);
    auto loaded = co_await load(*s, *kind, platform);
    // A known kind with a platform that has no slot ends here too, as a 404; only an unknown kind
    // is a 400.
    if (!loaded)
      co_return server::Response::text(req, server::status::not_found, "text/plain; charset=utf-8", "no verified artifact staged");
    auto artifact = std::make_shared<VerifiedClientArtifact>(std::move(*loaded));
    const std::uint64_t size = artifact->size();
    auto start = parse_resume_range(req.fields.get("range"), size);
    const std::uint64_t length = size - start.value_or(0);
    auto body = open_artifact_body_at(std::move(artifact), start.value_or(0), length);
    if (!body) {
      kLog.warn("cannot read a client artifact", {log::kv("error", body.error().to_string())});
      co_return server::Response::text(req, server::status::internal_server_error, "text/plain; charset=utf-8",
                                       "cannot read the artifact");
    }
    server::Response res;
    res.status = start ? 206 : server::status::ok;
    res.fields.set("content-type", "application/octet-stream");
    res.fields.set("accept-ranges", "bytes");
    // The end is inclusive: size 1000 resumed from 400 gives "bytes 400-999/1000" and a stream
    // length of 600.
    if (start) res.fields.set("content-range", fmt::format("bytes {}-{}/{}", *start, size - 1, size));
    res.stream_length = length;
    res.stream = std::move(*body);
    co_return res;
  };
}

}  // namespace wendro::daemon::node_update
