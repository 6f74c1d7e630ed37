/*
 * Runs one TLS connection over memory buffers, without touching a socket. GnuTLS pulls received
 * bytes from the Transport's input and pushes bytes to send into its output; moving them to and
 * from the network is left to the caller. A Step with Want::input asks for more input, or for the
 * end of input to be marked, before the call is repeated. The handshake must succeed before data
 * flows, and a write is begin_write, then the write_piece calls, then end_write.
 */
#include "util/tls/engine.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>

#include "util/crypto/ed25519_der.hpp"
#include "util/tls/gnutls_library.hpp"

namespace wendro::tls::detail {
namespace {

ssize_t pull(gnutls_transport_ptr_t context, void* data, size_t size) {
  auto& transport = *static_cast<Transport*>(context);
  // Buffered bytes are handed over before the end of input is reported. EAGAIN comes back from
  // GnuTLS as GNUTLS_E_AGAIN, which handshake and read turn into Want::input; 0 means the
  // transport has closed.
  if (transport.input_available() == 0) {
    if (transport.input_eof) return 0;
    errno = EAGAIN;
    return -1;
  }
  return static_cast<ssize_t>(transport.take_input(data, size));
}

// Tells GnuTLS whether a pull would return something now; it never waits.
int pull_timeout(gnutls_transport_ptr_t context, unsigned int) {
  auto& transport = *static_cast<Transport*>(context);
  return transport.input_available() > 0 || transport.input_eof ? 1 : 0;
}

ssize_t push(gnutls_transport_ptr_t context, const void* data, size_t size) {
  auto& transport = *static_cast<Transport*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Takes everything at once, so a send never waits for the network, which is why the send loops
  // can simply retry.
  transport.output.insert(transport.output.end(), bytes, bytes + size);
  return static_cast<ssize_t>(size);
}

}  // namespace

// Returns room for at least `n` bytes after the unread input; input_end is not advanced here. With
// a buffer of 100, unread bytes from 60 up to 90 and n = 40, the 30 bytes move to the front and 70
// are free, so the buffer does not grow. A later call may move or resize the buffer, so the span
// must not be kept across it.
std::span<std::uint8_t> Transport::input_space(std::size_t n) {
  if (input.size() - input_end < n && input_pos > 0) {
    // Move what is left to the front rather than grow.
    std::memmove(input.data(), input.data() + input_pos, input_available());
    // The new end is computed from the old start, so input_pos is cleared last.
    input_end -= input_pos;
    input_pos = 0;
  }
  if (input.size() - input_end < n) input.resize(input_end + n);
  return {input.data() + input_end, input.size() - input_end};
}

std::size_t Transport::take_input(void* data, std::size_t size) {
  const std::size_t n = std::min(input_available(), size);
  std::memcpy(data, input.data() + input_pos, n);
  input_pos += n;
  if (input_pos == input_end) input_pos = input_end = 0;
  return n;
}

Engine::Engine(Transport& transport) : transport_(transport) {}

Engine::~Engine() {
  // The session refers to the credentials without owning them. The configuration members are
  // released after this body, so the session goes first.
  if (session_) gnutls().deinit(session_);
}

Result<std::unique_ptr<Engine>> Engine::client(std::shared_ptr<const ClientConfig> config, Transport& transport) {
  std::unique_ptr<Engine> engine(new Engine(transport));
  // Stored before start, which reads client_ to choose the kind of peer check; it also keeps the
  // credentials alive for the session.
  engine->client_ = std::move(config);
  auto started = engine->start(GNUTLS_CLIENT, *engine->client_->credentials, engine->client_->alpn, 0);
  if (!started) return std::unexpected(started.error());
  return engine;
}

Result<std::unique_ptr<Engine>> Engine::server(std::shared_ptr<const ServerConfig> config, Transport& transport) {
  std::unique_ptr<Engine> engine(new Engine(transport));
  engine->server_ = std::move(config);
  // With a protocol list set, a client offering no match is refused, and the server's order
  // decides between several matches.
  auto started = engine->start(GNUTLS_SERVER, *engine->server_->credentials, engine->server_->alpn,
                               GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE);
  if (!started) return std::unexpected(started.error());
  if (engine->server_->require_client_key) {
    gnutls().certificate_server_set_request(engine->session_, GNUTLS_CERT_REQUIRE);
  }
  return engine;
}

Result<void> Engine::start(unsigned flags, const Credentials& credentials, const std::vector<std::string>& alpn,
                           unsigned alpn_flags) {
  bool raw_key = !(server_ && server_->kind == ServerConfig::Kind::certificate) &&
                 !(client_ && !client_->certificate_host.empty());
  // No tickets: a resumed session would skip the key check of this connection.
  flags |= GNUTLS_NONBLOCK | GNUTLS_NO_TICKETS;
  if (raw_key) flags |= GNUTLS_ENABLE_RAWPK;
  if (int rc = gnutls().init(&session_, flags); rc < 0) {
    // Keeps the destructor from releasing a session that was not created.
    session_ = nullptr;
    return failf("failed to start a TLS session: {}", gnutls().strerror(rc));
  }
  if (int rc = gnutls().priority_set(session_, credentials.priority); rc < 0) {
    return failf("failed to apply the TLS settings: {}", gnutls().strerror(rc));
  }
  if (int rc = gnutls().credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials.certificates); rc < 0) {
    return failf("failed to apply the TLS credentials: {}", gnutls().strerror(rc));
  }
  if (!alpn.empty()) {
    std::vector<gnutls_datum_t> names;
    for (const auto& name : alpn) {
      names.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(name.data())),
                       static_cast<unsigned>(name.size())});
    }
    if (int rc = gnutls().alpn_set_protocols(session_, names.data(), static_cast<unsigned>(names.size()), alpn_flags);
        rc < 0) {
      return failf("failed to set the application protocols: {}", gnutls().strerror(rc));
    }
  }
  // Zero turns off GnuTLS's own handshake timer, so a time limit is up to the caller.
  gnutls().handshake_set_timeout(session_, 0);
  // verify_callback gets the engine back from this pointer. The address stays fixed because the
  // factories hand the engine out in a unique_ptr.
  gnutls().session_set_ptr(session_, this);
  if (raw_key) gnutls().session_set_verify_function(session_, &Engine::verify_callback);
  // raw_key is false whenever a host is set, so this check and the raw-key callback above are not
  // both installed.
  if (client_ && !client_->certificate_host.empty()) {
    const std::string& host = client_->certificate_host;
    // The name goes in the hello for a server that serves several; an address literal is never
    // sent as a name.
    boost::system::error_code not_address;
    boost::asio::ip::make_address(host, not_address);
    if (not_address) gnutls().server_name_set(session_, GNUTLS_NAME_DNS, host.data(), host.size());
    // The chain and the name are checked during the handshake; a failure ends it.
    gnutls().session_set_verify_cert(session_, host.c_str(), 0);
  }
  gnutls().transport_set_ptr(session_, &transport_);
  gnutls().transport_set_pull_function(session_, pull);
  gnutls().transport_set_pull_timeout_function(session_, pull_timeout);
  gnutls().transport_set_push_function(session_, push);
  return {};
}

int Engine::verify_callback(gnutls_session_t session) {
  return static_cast<Engine*>(gnutls().session_get_ptr(session))->verify_peer();
}

// Called by GnuTLS once the peer's certificate message is in; a non-zero return ends the
// handshake, and verify_error_ says why.
int Engine::verify_peer() {
  // GnuTLS passes on only the return code, so the exact reason is kept in verify_error_, which
  // failure() looks at first.
  auto refuse = [this](error why) {
    verify_error_ = make_error_code(why);
    return GNUTLS_E_CERTIFICATE_ERROR;
  };
  if (gnutls().certificate_type_get2(session_, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK) {
    return refuse(error::bad_certificate);
  }
  unsigned count = 0;
  const gnutls_datum_t* list = gnutls().certificate_get_peers(session_, &count);
  std::vector<Bytes> chain;
  for (unsigned i = 0; list && i < count; ++i) chain.emplace_back(list[i].data, list[i].size);
  if (auto bad = check_raw_key_chain(chain)) return refuse(*bad);
  if (!client_) return 0;  // a server accepts any well-formed client key; the caller decides
  // Taking front() and dereferencing the decoded key rely on check_raw_key_chain having refused an
  // unusable chain above.
  switch (client_->verify(*crypto::ed25519_key_from_spki(chain.front()))) {
    case RpkServerVerifier::Verdict::accepted: return 0;
    case RpkServerVerifier::Verdict::two_identities: return refuse(error::two_identities);
    case RpkServerVerifier::Verdict::pin_mismatch: return refuse(error::pin_mismatch);
  }
  // Reached only by a verdict outside the enum, which must not count as acceptance.
  return refuse(error::pin_mismatch);
}

// The engine's own verdict comes first: a wrong pin arrives as GNUTLS_E_CERTIFICATE_ERROR but is
// reported as pin_mismatch. Input that stops without a close alert becomes stream_truncated, which
// keeps it apart from the eof that read gives for an orderly close.
boost::system::error_code Engine::failure(int code) {
  if (verify_error_) return verify_error_;
  if (code == GNUTLS_E_PREMATURE_TERMINATION || code == GNUTLS_E_PULL_ERROR) {
    return make_error_code(error::stream_truncated);
  }
  if (code == GNUTLS_E_UNWANTED_ALGORITHM || code == GNUTLS_E_UNSUPPORTED_SIGNATURE_ALGORITHM ||
      code == GNUTLS_E_UNSUPPORTED_CERTIFICATE_TYPE) {
    return make_error_code(error::peer_misbehaved);
  }
  return gnutls_error(code);
}

Step Engine::handshake() {
  while (true) {
    int rc = gnutls().handshake(session_);
    if (rc == GNUTLS_E_SUCCESS) {
      // The settings offer Ed25519 alone; a peer key that signed otherwise is refused.
      if (!certificate_tls()) {
        unsigned peer_count = 0;
        bool peer_signed = client_ || gnutls().certificate_get_peers(session_, &peer_count) != nullptr;
        auto scheme = client_ ? gnutls().sign_algorithm_get(session_) : gnutls().sign_algorithm_get_client(session_);
        if (peer_signed && scheme != GNUTLS_SIGN_EDDSA_ED25519) {
          gnutls().alert_send(session_, GNUTLS_AL_FATAL, GNUTLS_A_ILLEGAL_PARAMETER);
          return {Want::nothing, make_error_code(error::peer_misbehaved), 0};
        }
      }
      handshake_done_ = true;
      return {};
    }
    if (rc == GNUTLS_E_AGAIN) return {Want::input, {}, 0};
    if (rc == GNUTLS_E_INTERRUPTED || !gnutls().error_is_fatal(rc)) continue;
    // After a premature end there is no peer left to tell. Otherwise the alert lands in the
    // transport's output, so that output is still worth sending after a failed step.
    if (rc != GNUTLS_E_PREMATURE_TERMINATION) gnutls().alert_send_appropriate(session_, rc);
    return {Want::nothing, failure(rc), 0};
  }
}

Step Engine::read(void* data, std::size_t size) {
  // An end or error that was met behind data is handed out here, once, before GnuTLS is asked
  // again.
  if (read_after_bytes_) {
    Step step = *read_after_bytes_;
    read_after_bytes_.reset();
    return step;
  }
  auto* out = static_cast<std::uint8_t*>(data);
  std::size_t got = 0;
  while (true) {
    ssize_t rc = gnutls().record_recv(session_, out + got, size - got);
    if (rc > 0) {
      got += static_cast<std::size_t>(rc);
      // Another record only while the buffer has room and its bytes are already here: a
      // bulk transfer then costs one pass through the caller per buffer, not per record.
      if (got == size || (transport_.input_available() == 0 && gnutls().record_check_pending(session_) == 0))
        return {Want::nothing, {}, got};
      continue;
    }
    Step step;
    if (rc == 0) {
      step = {Want::nothing, boost::asio::error::eof, 0};
    } else if (rc == GNUTLS_E_AGAIN) {
      step = {Want::input, {}, 0};
    } else if (rc == GNUTLS_E_INTERRUPTED || !gnutls().error_is_fatal(static_cast<int>(rc))) {
      continue;
    } else {
      step = {Want::nothing, failure(static_cast<int>(rc)), 0};
    }
    if (got == 0) return step;
    // Data and a final condition go out in separate steps: 100 bytes followed by a close alert
    // give 100 now and eof on the next call. A mere lack of input is dropped, since the next read
    // meets it again.
    if (step.want != Want::input) read_after_bytes_ = step;
    return {Want::nothing, {}, got};
  }
}

namespace {
// Pieces at least this long go out in records of their own; shorter ones (frame headers,
// small messages) are gathered so that they do not each cost a record.
constexpr std::size_t kDirectPiece = 2048;
}  // namespace

// Drops what an unfinished write left, so that it cannot go out ahead of new data.
void Engine::begin_write() { gathered_.clear(); }

// Each record_send takes at most one record and returns how much it took: with 16384-byte records,
// 40000 bytes go as 16384, 16384 and 7232.
boost::system::error_code Engine::send_records(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t rc = gnutls().record_send(session_, data, size);
    // GnuTLS expects an interrupted send to be repeated with the same arguments; data and size
    // have not moved yet.
    if (rc == GNUTLS_E_INTERRUPTED || rc == GNUTLS_E_AGAIN) continue;
    if (rc < 0) return failure(static_cast<int>(rc));
    data += rc;
    size -= static_cast<std::size_t>(rc);
  }
  return {};
}

boost::system::error_code Engine::send_gathered() {
  auto ec = send_records(gathered_.data(), gathered_.size());
  gathered_.clear();
  return ec;
}

boost::system::error_code Engine::write_piece(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (size >= kDirectPiece) {
    // Short pieces gathered earlier must leave first, or the stream would be out of order.
    if (!gathered_.empty())
      if (auto ec = send_gathered()) return ec;
    return send_records(bytes, size);
  }
  const std::size_t record = gnutls().record_get_max_size(session_);
  while (size > 0) {
    // A full record is sent at once, so there is room here for at least one byte and the loop
    // ends. With 16384-byte records, 16000 bytes gathered and a piece of 1000, 384 bytes complete
    // the record and 616 start the next.
    std::size_t take = std::min(size, record - gathered_.size());
    gathered_.insert(gathered_.end(), bytes, bytes + take);
    bytes += take;
    size -= take;
    if (gathered_.size() == record)
      if (auto ec = send_gathered()) return ec;
  }
  return {};
}

// Sends the last partial record; without this call short pieces would stay in gathered_ and the
// next begin_write would discard them.
Step Engine::end_write() {
  if (!gathered_.empty())
    if (auto ec = send_gathered()) return {Want::nothing, ec, 0};
  return {};
}

// Closes the sending direction only: the peer's own close alert is not awaited, so read can still
// be used.
Step Engine::close() {
  while (true) {
    int rc = gnutls().bye(session_, GNUTLS_SHUT_WR);
    if (rc == GNUTLS_E_SUCCESS) return {};
    if (rc == GNUTLS_E_INTERRUPTED || rc == GNUTLS_E_AGAIN) continue;
    return {Want::nothing, failure(rc), 0};
  }
}

bool Engine::certificate_tls() const { return server_ && server_->kind == ServerConfig::Kind::certificate; }

std::optional<RawKey> Engine::peer_key() const {
  // The peer's key arrives before the signature that proves it holds the private half, so none is
  // reported until the handshake is done.
  if (!handshake_done_ || gnutls().certificate_type_get2(session_, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK) {
    return std::nullopt;
  }
  unsigned count = 0;
  const gnutls_datum_t* list = gnutls().certificate_get_peers(session_, &count);
  std::vector<Bytes> chain;
  for (unsigned i = 0; list && i < count; ++i) chain.emplace_back(list[i].data, list[i].size);
  return crypto::ed25519_key_from_certificates(chain);
}

// Empty when no protocol was agreed. The datum points to memory the session owns and carries a
// length, so the text is copied by size.
std::string Engine::alpn() const {
  gnutls_datum_t selected{};
  if (gnutls().alpn_get_selected_protocol(session_, &selected) < 0) return {};
  return {reinterpret_cast<const char*>(selected.data), selected.size};
}

}  // namespace wendro::tls::detail
