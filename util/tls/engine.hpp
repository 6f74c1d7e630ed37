#pragma once
// One GnuTLS session over two byte queues instead of a socket: GnuTLS pulls ciphertext from
// `Transport::input` and pushes ciphertext onto `Transport::output`; the Asio stream moves
// the bytes. No call here blocks or touches a descriptor.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "util/error.hpp"
#include "util/tls/config.hpp"
#include "util/tls/credentials.hpp"

namespace wendro::tls::detail {

struct Transport {
  // Received ciphertext: bytes [input_pos, input_end) of `input` are not taken yet; the
  // socket is read straight into the room after them (input_space), so they are copied only
  // once, when GnuTLS takes them.
  std::vector<std::uint8_t> input;
  std::size_t input_pos = 0;
  std::size_t input_end = 0;
  bool input_eof = false;            // the peer closed its sending side
  std::vector<std::uint8_t> output;  // ciphertext waiting to be written

  std::size_t input_available() const { return input_end - input_pos; }
  const std::uint8_t* input_data() const { return input.data() + input_pos; }
  // Room for at least `n` more received bytes after those not taken yet; commit_input then
  // counts the bytes that arrived there.
  std::span<std::uint8_t> input_space(std::size_t n);
  void commit_input(std::size_t n) { input_end += n; }
  // Takes up to `size` received bytes; the count taken.
  std::size_t take_input(void* data, std::size_t size);
};

// What an engine call asks of the transport before it can finish.
enum class Want { nothing, input };

struct Step {
  Want want = Want::nothing;
  boost::system::error_code ec;
  std::size_t bytes = 0;
};

class Engine {
 public:
  static Result<std::unique_ptr<Engine>> client(std::shared_ptr<const ClientConfig> config, Transport& transport);
  static Result<std::unique_ptr<Engine>> server(std::shared_ptr<const ServerConfig> config, Transport& transport);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Step handshake();
  // Decrypts into the buffer, as many records as it holds while their bytes are at hand; 0
  // bytes with eof once the peer's close_notify arrived. An end or error met after some
  // bytes is reported by the next call, after those bytes.
  Step read(void* data, std::size_t size);
  // Encrypts the pieces between begin_write and end_write. Small pieces are gathered into
  // shared records; a large one is encrypted straight from the caller's bytes, so bulk data is
  // copied once (into its record) rather than first into a gathering buffer.
  void begin_write();
  boost::system::error_code write_piece(const void* data, std::size_t size);
  Step end_write();
  // Queues close_notify; reading stays possible.
  Step close();

  bool handshake_done() const { return handshake_done_; }
  bool certificate_tls() const;
  // The peer's raw key, once the handshake accepted it.
  std::optional<RawKey> peer_key() const;
  std::string alpn() const;

 private:
  Engine(Transport& transport);
  Result<void> start(unsigned flags, const detail::Credentials& credentials, const std::vector<std::string>& alpn,
                     unsigned alpn_flags);
  static int verify_callback(gnutls_session_t session);
  int verify_peer();
  boost::system::error_code failure(int code);
  boost::system::error_code send_records(const std::uint8_t* data, std::size_t size);
  boost::system::error_code send_gathered();

  Transport& transport_;
  gnutls_session_t session_ = nullptr;
  std::shared_ptr<const ClientConfig> client_;
  std::shared_ptr<const ServerConfig> server_;
  bool handshake_done_ = false;
  boost::system::error_code verify_error_;
  std::vector<std::uint8_t> gathered_;  // small pieces waiting to share a record
  std::optional<Step> read_after_bytes_;  // the end or error read() met after decrypting some bytes
};

}  // namespace wendro::tls::detail
