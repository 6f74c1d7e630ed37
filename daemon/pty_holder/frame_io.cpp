/*
 * Moves holder frames over a stream socket, each as a 4-byte little-endian length followed by that
 * many bytes of body. Socket errors are redirected into error codes and returned as Result errors,
 * so they do not surface as exceptions. A read that fails partway leaves the stream off a frame
 * boundary, so the next bytes cannot be taken for a new length.
 */
#include "daemon/pty_holder/frame_io.hpp"

#include <array>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

asio::awaitable<Result<std::optional<holder::Frame>>> read_frame(Socket& socket) {
  std::array<std::uint8_t, 4> head{};
  boost::system::error_code ec;
  co_await asio::async_read(socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof) co_return std::optional<holder::Frame>{};
  if (ec) co_return fail(ec.message());
  // The bytes 2C 01 00 00 give 44 + 256 = 300. Each is widened to 32 bits unsigned before the
  // shift, because a plain byte would be promoted to a signed int.
  std::uint32_t length = static_cast<std::uint32_t>(head[0]) | (static_cast<std::uint32_t>(head[1]) << 8) |
                         (static_cast<std::uint32_t>(head[2]) << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
  // The check has to come before the body is allocated, as the peer chooses the length.
  auto checked = holder::check_frame_length(length);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  std::string body(length, '\0');
  co_await asio::async_read(socket, asio::buffer(body), asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof) co_return fail("unexpected end of stream");
  if (ec) co_return fail(ec.message());
  auto frame = holder::decode_frame(body);
  if (!frame) co_return std::unexpected(std::move(frame.error()));
  co_return std::optional<holder::Frame>(std::move(*frame));
}

asio::awaitable<Result<void>> send_frame(Socket& socket, const holder::Frame& frame) {
  // Asio's buffer only points at the string, so it has to live in this frame until the write ends.
  std::string bytes = holder::encode_frame(frame);
  boost::system::error_code ec;
  co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(ec.message());
  co_return Result<void>{};
}

asio::awaitable<Result<void>> send_output(Socket& socket, std::uint64_t offset, std::string_view data) {
  // The head announces data.size() bytes, and data is only a view: the caller keeps the bytes
  // unchanged until the write has finished.
  std::string head = holder::encode_output_head(offset, data.size());
  std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(data.data(), data.size())};
  boost::system::error_code ec;
  co_await asio::async_write(socket, parts, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(ec.message());
  co_return Result<void>{};
}

}  // namespace wendro::daemon::pty_holder
