#pragma once
// The transports a ByteStream runs over: TCP to a named host, and TLS over such a stream.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "util/net/byte_stream.hpp"
#include "util/tls/config.hpp"

namespace wendro::net {

using StreamResult = std::pair<error_code, std::unique_ptr<ByteStream>>;

// Resolves `host` and connects to `port` before `deadline`, which the stream keeps for what
// runs over it until expires_at changes it. The system resolver cannot be interrupted, so one
// that outlasts the deadline is left to finish on its own and its answer is dropped.
boost::asio::awaitable<StreamResult> connect_tcp(const std::string& host, std::uint16_t port,
                                                 ByteStream::Clock::time_point deadline);

// An accepted or connected socket as a stream, with no deadline.
std::unique_ptr<ByteStream> tcp_byte_stream(boost::asio::ip::tcp::socket socket);

// The TLS client handshake over a stream from connect_tcp, under that stream's deadline; the
// stream it gives speaks TLS. The configuration's presented cell holds the key the server showed.
boost::asio::awaitable<StreamResult> start_tls_client(std::unique_ptr<ByteStream> tcp,
                                                      std::shared_ptr<const tls::ClientConfig> config);

struct TlsAccepted {
  error_code ec;
  std::unique_ptr<ByteStream> stream;  // speaks TLS; none on failure
  bool certificate = false;            // certificate TLS served (the client took no raw key)
};

// The TLS server handshake over an accepted stream, under that stream's deadline (closing the
// inner stream ends it). Raw-key settings, or the certificate ones for a client whose hello
// accepts no raw key.
boost::asio::awaitable<TlsAccepted> start_tls_server(std::unique_ptr<ByteStream> inner, tls::ServerChoice choice);

// Closes a TLS stream (from start_tls_server or start_tls_client) after an answer its peer may
// not have read yet, as a plain socket's close after an answer does: a close with the peer's
// bytes unread would make the kernel answer with a reset, which can cost the peer the answer.
// close_notify goes out at once (the peer reads the end of the stream); `outstanding_read`, when
// given, waits for a read of the caller's still going on the stream (one read at a time); then
// what the peer still sends is read and dropped until it closes, `linger` is up or `most` bytes
// are dropped, and the stream is closed. Within `linger` in all. False, and nothing done, when
// `stream` is no TLS stream.
boost::asio::awaitable<bool> close_tls_after_answer(ByteStream& stream, std::chrono::milliseconds linger,
                                                    std::size_t most,
                                                    std::function<boost::asio::awaitable<void>()> outstanding_read = {});

}  // namespace wendro::net
