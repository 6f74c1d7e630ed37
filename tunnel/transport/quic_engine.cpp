/*
 * Drives one ngtcp2 connection with GnuTLS as its TLS stack, with no socket or clock of its own.
 * Calls on the connection put incoming datagrams, timer expiries and stream bytes into an Engine.
 * The library answers through callbacks that fill the Engine's stream maps, and take_datagrams
 * turns what is queued into packets. The Engine has to exist first, then its TLS session, then the
 * library's connection, since each is handed to the next. Once closed_ is set, receive and
 * on_timer do nothing and take_datagrams gives out at most the closing packet. Nothing here locks,
 * so callers must serialise their calls.
 */
#include "tunnel/transport/quic_engine.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <openssl/crypto.h>

#include "util/crypto/ed25519_der.hpp"
#include "util/crypto/random.hpp"

namespace wendro::tunnel {
namespace {

// TLS 1.3 only, the ciphers QUIC defines, Ed25519 raw keys both ways. QUIC carries no TLS
// records, so the middlebox compatibility mode is off.
constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:+AES-128-CCM:-SIGN-ALL:+SIGN-EDDSA-ED25519:-CTYPE-ALL:+CTYPE-SRV-RAWPK:+CTYPE-CLI-RAWPK";

// The receive windows granted to the peer. Four streams with full 4 MiB windows use up the 16 MiB
// the connection allows, so unread streams can hold back the others.
constexpr std::uint64_t kStreamWindow = 4 * 1024 * 1024;
constexpr std::uint64_t kConnectionWindow = 16 * 1024 * 1024;
// Applied to bidirectional and unidirectional streams separately, so the peer may have 100 of each
// open.
constexpr std::uint64_t kStreamsEach = 100;
constexpr std::uint64_t kIdleTimeout = 30ull * NGTCP2_SECONDS;
// Quiet connections (a client waiting on a long request) stay open: a probe well inside the idle
// time-out.
constexpr std::uint64_t kKeepAlive = 10ull * NGTCP2_SECONDS;
constexpr std::size_t kDatagramSize = 1500;
// Length of the ids this side picks for itself, when dialling as well as when accepting.
// destination_id relies on it, because short-header packets do not carry the length of their id;
// an id of another length would not be routed.
constexpr std::size_t kServerCidLength = 16;
constexpr std::size_t kClientCidLength = 18;

// Aborts because the library's rand callback returns nothing, so a failure could not be reported
// through it.
void random_or_abort(std::uint8_t* out, std::size_t length) {
  // The system generator failing leaves nothing safe to do.
  if (!crypto::fill_random({out, length})) std::abort();
}

// The id's buffer holds NGTCP2_MAX_CIDLEN (20) bytes, so length must not exceed that; the 16 and
// 18 used here fit.
ngtcp2_cid random_cid(std::size_t length) {
  ngtcp2_cid cid{};
  cid.datalen = length;
  random_or_abort(cid.data, length);
  return cid;
}

// The result borrows the addresses inside `path` and must not outlive it. The casts drop const
// only because the library's struct has plain pointers.
ngtcp2_path path_of(const QuicPath& path) {
  ngtcp2_path out{};
  out.local.addr = const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(path.local.get()));
  out.local.addrlen = path.local.length;
  out.remote.addr = const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(path.remote.get()));
  out.remote.addrlen = path.remote.length;
  return out;
}

}  // namespace

// A length beyond the storage is cut to fit, so the copy cannot overrun; bytes past the given
// length stay zero.
PathAddress PathAddress::of(const sockaddr* address, socklen_t length) {
  PathAddress out;
  length = std::min<socklen_t>(length, sizeof out.storage);
  std::memcpy(&out.storage, address, length);
  out.length = length;
  return out;
}

// The library's handles and the stream state they feed. Its address is handed to the library as
// user data and to GnuTLS through conn_ref, so an Engine must stay where it was allocated; the
// owning connection holds it by unique_ptr.
struct QuicConnection::Engine {
  // What one stream has to send. The library keeps pointers into bytes it sent until the peer
  // acknowledges them, so bytes live in chunks that never move, each dropped once acknowledged.
  struct Outbound {
    // Offsets run over the whole stream and keep chunks_start <= written <= end until the stream
    // is stopped. With chunks of 1000 and 500 bytes, 1200 written and 1000 acknowledged, the first
    // chunk is gone, chunks_start is 1000 and end is 1500.
    std::deque<std::vector<std::uint8_t>> chunks;
    std::uint64_t chunks_start = 0;  // stream offset of the first chunk's first byte
    std::uint64_t end = 0;           // stream offset after the last byte queued
    std::uint64_t written = 0;       // stream offset after the last byte handed to the library
    std::uint64_t acked = 0;         // stream offset below which the peer acknowledged every byte
    bool finish = false;
    bool finish_written = false;
    bool stopped = false;  // the peer stopped reading: nothing more goes out
    // A finish counts as pending even when no bytes are left, so an end mark queued after the last
    // byte was written still goes out.
    bool pending() const { return !stopped && (written < end || (finish && !finish_written)); }

    // What was queued and not sent yet is dropped, and nothing counts as unacknowledged.
    void stop() {
      stopped = true;
      chunks.clear();
      chunks_start = end;
      acked = end;
    }

    // The unwritten bytes of the chunk holding offset `written`.
    ngtcp2_vec next_piece() {
      // Walks the chunks from chunks_start. With chunks of 1000 and 500 bytes and written at 1200,
      // the first is passed over and the last 300 bytes of the second are returned. When
      // everything is written the piece is empty, which is how a lone end mark is sent.
      std::uint64_t offset = chunks_start;
      for (auto& chunk : chunks) {
        if (written < offset + chunk.size()) {
          auto skip = static_cast<std::size_t>(written - offset);
          return {chunk.data() + skip, chunk.size() - skip};
        }
        offset += chunk.size();
      }
      return {nullptr, 0};
    }
    // Frees whole chunks from the front. For chunks of 1000 and 500 bytes, an acknowledgement up
    // to 1200 frees the first; the second stays in full until 1500, because the library may still
    // resend from it. The max keeps acked from moving backwards.
    void acknowledge(std::uint64_t upto) {
      acked = std::max(acked, upto);
      while (!chunks.empty() && chunks_start + chunks.front().size() <= acked) {
        chunks_start += chunks.front().size();
        chunks.pop_front();
      }
    }
  };

  // Back pointer for the callbacks, which write remote_id_, alpn_ and closed_ on the connection.
  QuicConnection* owner = nullptr;
  bool server = false;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t credentials = nullptr;
  // What GnuTLS gets as its session pointer; the verify function and the ngtcp2 crypto helper find
  // their way back to the Engine through it.
  ngtcp2_crypto_conn_ref conn_ref{};
  QuicPath path;
  // Set when dialling; empty on the accepting side, where whichever Ed25519 key the peer proves
  // becomes its id.
  std::optional<crypto::Key32> expected_remote;
  std::vector<std::string> alpns;
  // Why verify_peer turned the peer down. fail_with prefers it to the library's general text for a
  // failed handshake.
  std::string verify_failure;

  std::map<std::int64_t, Outbound> outbound;
  // An entry lasts from the stream's opening until release_inbound, even after the library has
  // closed the stream, so a late reader still finds the bytes and the end.
  std::map<std::int64_t, QuicInbound> inbound;
  std::vector<std::int64_t> new_streams;

  std::optional<ngtcp2_cid> original_dcid;  // the id a dialler's first datagrams name (server side)

  ngtcp2_connection_close_error local_close{};
  // True from the moment this side ends the connection until take_datagrams has dealt with the
  // closing packet. A close by the peer or an idle time-out leaves it false, so nothing is sent
  // for those.
  bool close_pending = false;
  std::string close_reason;

  // Users go before what they use: the connection refers to the TLS session, and the session to
  // the credentials. Each handle may still be null when set-up stopped half way.
  ~Engine() {
    if (conn) ngtcp2_conn_del(conn);
    if (session) gnutls_deinit(session);
    if (credentials) gnutls_certificate_free_credentials(credentials);
  }

  // A failed library call ends the connection; its close is sent with the next datagrams.
  Error fail_with(int rv) {
    ngtcp2_connection_close_error_default(&local_close);
    // A TLS failure is reported to the peer by its alert: QUIC adds 0x100 to the alert number, so
    // alert 120 (no common application protocol) becomes code 0x178. Other library errors are
    // mapped to a transport code by the library.
    if (rv == NGTCP2_ERR_CRYPTO) {
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&local_close, ngtcp2_conn_get_tls_alert(conn),
                                                                 nullptr, 0);
    } else {
      ngtcp2_connection_close_error_set_transport_error_liberr(&local_close, rv, nullptr, 0);
    }
    close_pending = true;
    std::string text = verify_failure.empty() ? std::string(ngtcp2_strerror(rv)) : verify_failure;
    owner->closed_ = QuicClose{false, local_close.error_code, text};
    return Error(std::move(text));
  }

  // The reason is copied because `received` points at bytes the library owns.
  void record_peer_close() {
    ngtcp2_connection_close_error received{};
    ngtcp2_conn_get_connection_close_error(conn, &received);
    owner->closed_ = QuicClose{received.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION,
                               received.error_code,
                               std::string(reinterpret_cast<const char*>(received.reason), received.reasonlen)};
  }

  // The peer's key, checked while the handshake runs: a non-zero answer aborts it.
  int verify_peer() {
    if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK) {
      verify_failure = "the peer presented no raw public key";
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    unsigned count = 0;
    const gnutls_datum_t* list = gnutls_certificate_get_peers(session, &count);
    if (!list || count != 1) {
      verify_failure = "the peer presented no single raw public key";
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    auto key = crypto::ed25519_key_from_spki({list[0].data, list[0].size});
    if (!key) {
      verify_failure = "the peer's key is not an Ed25519 key";
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    if (expected_remote && *key != *expected_remote) {
      verify_failure = "the endpoint's key is not the endpoint id dialled";
      return GNUTLS_E_CERTIFICATE_ERROR;
    }
    // Stored while the handshake is still running, so a known remote id does not yet mean
    // established().
    owner->remote_id_ = *key;
    return 0;
  }

  // Must run before create, which attaches the session to the connection. On an early return the
  // handles made so far are released by the destructor.
  Result<void> set_up_tls(const identity::IdentityKeyPair& key) {
    if (int rc = gnutls_certificate_allocate_credentials(&credentials); rc < 0) {
      return failf("failed to allocate TLS credentials: {}", gnutls_strerror(rc));
    }
    auto spki = crypto::ed25519_spki_der(key.public_key());
    auto pkcs8 = crypto::ed25519_pkcs8_der(key.seed());
    gnutls_datum_t public_datum{spki.data(), static_cast<unsigned>(spki.size())};
    gnutls_datum_t private_datum{pkcs8.data(), static_cast<unsigned>(pkcs8.size())};
    int rc = gnutls_certificate_set_rawpk_key_mem(credentials, &public_datum, &private_datum, GNUTLS_X509_FMT_DER,
                                                  nullptr, 0, nullptr, 0, 0);
    // The DER buffer holds the private seed. It is wiped before rc is looked at, so the failure
    // path clears it too.
    OPENSSL_cleanse(pkcs8.data(), pkcs8.size());
    if (rc < 0) return failf("failed to load the endpoint key: {}", gnutls_strerror(rc));

    // Raw public keys have to be enabled here as well as in the priority string. QUIC does not use
    // TLS's EndOfEarlyData message, hence the last flag.
    unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_ENABLE_RAWPK | GNUTLS_NO_END_OF_EARLY_DATA;
    if (int rc = gnutls_init(&session, flags); rc < 0) return failf("failed to start TLS: {}", gnutls_strerror(rc));
    if (int rc = gnutls_priority_set_direct(session, kPriority, nullptr); rc < 0) {
      return failf("the TLS library refused its settings: {}", gnutls_strerror(rc));
    }
    int configured = server ? ngtcp2_crypto_gnutls_configure_server_session(session)
                            : ngtcp2_crypto_gnutls_configure_client_session(session);
    if (configured != 0) return fail("failed to set up QUIC over TLS");
    if (int rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials); rc < 0) {
      return failf("failed to set TLS credentials: {}", gnutls_strerror(rc));
    }
    // Without this request a TLS server does not ask the client for a key, and the dialler's id
    // would stay unknown.
    if (server) gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);

    std::vector<gnutls_datum_t> offered;
    for (auto& alpn : alpns) {
      offered.push_back({reinterpret_cast<unsigned char*>(alpn.data()), static_cast<unsigned>(alpn.size())});
    }
    // With the mandatory flag, a handshake that finds no protocol in common fails instead of going
    // on without one.
    if (!offered.empty()) {
      if (int rc = gnutls_alpn_set_protocols(session, offered.data(), static_cast<unsigned>(offered.size()),
                                             GNUTLS_ALPN_MANDATORY);
          rc < 0) {
        return failf("failed to set the application protocols: {}", gnutls_strerror(rc));
      }
    }
    // Looks conn up at call time, because it is still null while TLS is being set up.
    conn_ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return static_cast<Engine*>(ref->user_data)->conn; };
    conn_ref.user_data = this;
    gnutls_session_set_ptr(session, &conn_ref);
    gnutls_session_set_verify_function(session, [](gnutls_session_t s) {
      auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(s));
      return static_cast<Engine*>(ref->user_data)->verify_peer();
    });
    return {};
  }

  static Engine& of(void* user_data) { return *static_cast<Engine*>(user_data); }

  // Handlers the ngtcp2 crypto helper provides do the packet protection and the TLS exchange; the
  // lambdas below keep the streams and ids. They capture nothing, as C callbacks require, and
  // reach the Engine through user_data.
  ngtcp2_callbacks callbacks() const {
    ngtcp2_callbacks cb{};
    if (server) {
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
      cb.client_initial = ngtcp2_crypto_client_initial_cb;
      cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = [](std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) { random_or_abort(dest, length); };
    // Ids issued here show up in local_ids afterwards, so whoever routes datagrams has to read
    // that list again after calls into the connection.
    cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void*) {
      *cid = random_cid(length);
      random_or_abort(token, NGTCP2_STATELESS_RESET_TOKENLEN);
      return 0;
    };
    // Called for streams the peer opens. The entry is made at once so that recv_stream_data finds
    // it; open_bidi_stream does the same for streams opened here.
    cb.stream_open = [](ngtcp2_conn*, std::int64_t stream, void* user_data) {
      of(user_data).new_streams.push_back(stream);
      of(user_data).inbound[stream];
      return 0;
    };
    cb.recv_stream_data = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t stream, std::uint64_t,
                             const std::uint8_t* data, std::size_t length, void* user_data, void*) {
      // A stream whose reader is gone (released) keeps nothing of what still arrives.
      auto& inbound = of(user_data).inbound;
      auto found = inbound.find(stream);
      if (found == inbound.end()) return 0;
      // The library delivers a stream's bytes in order and without gaps, so appending is enough
      // and the offset argument is ignored. The end mark may come with no bytes.
      found->second.data.insert(found->second.data.end(), data, data + length);
      if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) found->second.finished = true;
      return 0;
    };
    cb.stream_reset = [](ngtcp2_conn*, std::int64_t stream, std::uint64_t, std::uint64_t, void* user_data, void*) {
      auto& inbound = of(user_data).inbound;
      if (auto found = inbound.find(stream); found != inbound.end()) {
        // A reset also counts as finished so that a waiting reader wakes up to an end; `reset`
        // tells it the bytes are incomplete.
        found->second.finished = true;
        found->second.reset = true;
      }
      return 0;
    };
    // Both halves are done: the send state goes at once (every byte was acknowledged or the
    // stream reset); the receive state stays until its reader has taken the end.
    cb.stream_close = [](ngtcp2_conn* conn, std::uint32_t, std::int64_t stream, std::uint64_t, void* user_data,
                         void*) {
      auto& engine = of(user_data);
      engine.outbound.erase(stream);
      // The library grants no new stream by itself: each stream the peer opened gives its
      // credit back as it ends, or a long-lived connection stops after its first hundred.
      // Bit 0x1 of a stream id marks the server's streams, bit 0x2 unidirectional ones.
      bool opened_by_peer = ((stream & 0x1) != 0) != engine.server;
      // On the server, stream 4 (binary 100) has bit 0x1 clear, so the client opened it and a
      // bidirectional credit is returned; stream 6 (binary 110) returns a unidirectional one.
      // Stream 5 is the server's own and returns nothing.
      if (opened_by_peer) {
        if (stream & 0x2) {
          ngtcp2_conn_extend_max_streams_uni(conn, 1);
        } else {
          ngtcp2_conn_extend_max_streams_bidi(conn, 1);
        }
      }
      return 0;
    };
    cb.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t stream, std::uint64_t offset, std::uint64_t length,
                                     void* user_data, void*) {
      auto& outbound = of(user_data).outbound;
      // Acknowledgements are reported in stream order, so the end of this range is the new mark:
      // offset 1000 with length 200 acknowledges everything below 1200.
      if (auto found = outbound.find(stream); found != outbound.end()) found->second.acknowledge(offset + length);
      return 0;
    };
    cb.handshake_completed = [](ngtcp2_conn*, void* user_data) {
      auto& engine = of(user_data);
      gnutls_datum_t selected{};
      if (gnutls_alpn_get_selected_protocol(engine.session, &selected) == 0) {
        engine.owner->alpn_.assign(reinterpret_cast<const char*>(selected.data), selected.size);
      }
      return 0;
    };
    return cb;
  }

  // dcid is the peer's id and scid this side's. original_dcid is passed on the server alone and
  // goes into the transport parameters, where the dialler compares it with the id it first used.
  Result<void> create(const ngtcp2_cid* dcid, const ngtcp2_cid* scid, std::uint32_t version,
                      const ngtcp2_cid* original_dcid, Nanos now) {
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    // `now` must come from the same clock as the times given to later calls, since the library
    // measures its timers from it.
    settings.initial_ts = now;
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = kStreamWindow;
    params.initial_max_stream_data_bidi_remote = kStreamWindow;
    params.initial_max_stream_data_uni = kStreamWindow;
    params.initial_max_data = kConnectionWindow;
    params.initial_max_streams_bidi = kStreamsEach;
    params.initial_max_streams_uni = kStreamsEach;
    params.max_idle_timeout = kIdleTimeout;
    if (original_dcid) params.original_dcid = *original_dcid;
    auto callbacks = this->callbacks();
    auto p = path_of(path);
    int rv = server ? ngtcp2_conn_server_new(&conn, dcid, scid, &p, version, &callbacks, &settings, &params,
                                             nullptr, this)
                    : ngtcp2_conn_client_new(&conn, dcid, scid, &p, version, &callbacks, &settings, &params,
                                             nullptr, this);
    if (rv != 0) return failf("failed to create the QUIC connection: {}", ngtcp2_strerror(rv));
    ngtcp2_conn_set_tls_native_handle(conn, session);
    ngtcp2_conn_set_keep_alive_timeout(conn, kKeepAlive);
    return {};
  }
};

// The back pointer stays right because a connection can be neither copied nor moved.
QuicConnection::QuicConnection() : engine_(std::make_unique<Engine>()) { engine_->owner = this; }
QuicConnection::~QuicConnection() = default;

Result<std::unique_ptr<QuicConnection>> QuicConnection::dial(const identity::IdentityKeyPair& key,
                                                             const crypto::Key32& remote_id, std::string alpn,
                                                             const QuicPath& path, Nanos now) {
  std::unique_ptr<QuicConnection> connection(new QuicConnection());
  auto& engine = *connection->engine_;
  engine.path = path;
  engine.expected_remote = remote_id;
  engine.alpns = {std::move(alpn)};
  if (auto ok = engine.set_up_tls(key); !ok) return std::unexpected(ok.error());
  // The dialler does not know the server's id yet, so it makes up a random one to address the
  // first packets; the server's reply replaces it. Nothing is sent until take_datagrams is called.
  auto dcid = random_cid(kClientCidLength);
  auto scid = random_cid(kServerCidLength);
  if (auto ok = engine.create(&dcid, &scid, NGTCP2_PROTO_VER_V1, nullptr, now); !ok) {
    return std::unexpected(ok.error());
  }
  return connection;
}

Result<std::unique_ptr<QuicConnection>> QuicConnection::accept(const identity::IdentityKeyPair& key,
                                                               std::vector<std::string> alpns,
                                                               std::span<const std::uint8_t> initial,
                                                               const QuicPath& path, Nanos now) {
  ngtcp2_pkt_hd header{};
  // Looks at the packet header before a connection is allocated, so stray datagrams cost little.
  if (ngtcp2_accept(&header, initial.data(), initial.size()) != 0) {
    return fail("the datagram does not begin a QUIC connection");
  }
  std::unique_ptr<QuicConnection> connection(new QuicConnection());
  auto& engine = *connection->engine_;
  engine.server = true;
  engine.path = path;
  engine.alpns = std::move(alpns);
  if (auto ok = engine.set_up_tls(key); !ok) return std::unexpected(ok.error());
  auto scid = random_cid(kServerCidLength);
  // Until the dialler learns the id chosen here, its datagrams keep naming this one. local_ids
  // lists it so that they reach this connection and are not taken for a new one.
  engine.original_dcid = header.dcid;
  // The sides swap: the dialler's source id becomes the destination of what is sent back.
  if (auto ok = engine.create(&header.scid, &scid, header.version, &header.dcid, now); !ok) {
    return std::unexpected(ok.error());
  }
  // A connection refused at its first datagram (an unserved protocol) comes back closed, with
  // the close that tells the dialler still to be taken.
  (void)connection->receive(initial, now);
  return connection;
}

// Datagrams that come in after the close are dropped and count as success. Any reply,
// acknowledgements included, waits for the next take_datagrams.
Result<void> QuicConnection::receive(std::span<const std::uint8_t> datagram, Nanos now) {
  if (closed_) return {};
  auto& engine = *engine_;
  auto path = path_of(engine.path);
  ngtcp2_pkt_info info{};
  int rv = ngtcp2_conn_read_pkt(engine.conn, &path, &info, datagram.data(), datagram.size(), now);
  if (rv == 0) return {};
  // Draining means the peer's close has arrived. It is recorded without a close of our own, as
  // QUIC lets a draining endpoint send nothing.
  if (rv == NGTCP2_ERR_DRAINING) {
    engine.record_peer_close();
    return std::unexpected(Error(closed_->reason.empty() ? "the peer closed the connection" : closed_->reason));
  }
  return std::unexpected(engine.fail_with(rv));
}

// Each round asks the library for one packet, offering it bytes from one stream with something
// pending. When no stream can offer bytes, the round passes stream -1 and the library writes what
// else is due, such as handshake data and acknowledgements.
Result<std::vector<std::vector<std::uint8_t>>> QuicConnection::take_datagrams(Nanos now) {
  auto& engine = *engine_;
  std::vector<std::vector<std::uint8_t>> out;
  auto path = path_of(engine.path);
  ngtcp2_pkt_info info{};
  std::uint8_t buffer[kDatagramSize];
  if (closed_) {
    if (!engine.close_pending) return out;
    // Cleared before writing, so the closing packet is handed out once and later calls return
    // nothing.
    engine.close_pending = false;
    if (ngtcp2_conn_is_in_closing_period(engine.conn) || ngtcp2_conn_is_in_draining_period(engine.conn)) return out;
    auto n = ngtcp2_conn_write_connection_close(engine.conn, &path, &info, buffer, sizeof buffer,
                                                &engine.local_close, now);
    if (n > 0) out.emplace_back(buffer, buffer + n);
    return out;
  }
  // Streams the library refused more data for in this round (flow control).
  std::vector<std::int64_t> blocked;
  // The cap bounds one call's work and memory to 4096 datagrams of at most 1500 bytes, about 6 MB.
  // What is left stays queued for the next call.
  for (int round = 0; round < 4096; ++round) {
    std::int64_t stream = -1;
    Engine::Outbound* pending = nullptr;
    // The map is ordered by id, so the lowest stream with data is served until it is drained or
    // blocked, then the next.
    for (auto& [id, outbound] : engine.outbound) {
      if (outbound.pending() && std::find(blocked.begin(), blocked.end(), id) == blocked.end()) {
        stream = id;
        pending = &outbound;
        break;
      }
    }
    ngtcp2_vec piece{};
    std::uint32_t flags = 0;
    bool last_piece = false;
    if (pending) {
      piece = pending->next_piece();
      // The end mark is requested only if this piece reaches the end of the queue. With 1500 bytes
      // queued in chunks of 1000 and 500, the first piece goes without it and the second, from
      // 1000 on, carries it.
      last_piece = pending->written + piece.len == pending->end;
      if (pending->finish && last_piece) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize stream_bytes = -1;
    auto n = ngtcp2_conn_writev_stream(engine.conn, &path, &info, buffer, sizeof buffer, &stream_bytes, flags, stream,
                                       pending ? &piece : nullptr, pending ? 1 : 0, now);
    if (n < 0) {
      if (pending && n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        // Skipped for the rest of this call so that other streams and acknowledgements still go
        // out. The list is local, so the next call tries the stream again.
        blocked.push_back(stream);
        continue;
      }
      if (pending && n == NGTCP2_ERR_STREAM_SHUT_WR) {
        // The peer asked this side to stop sending (the library answered with a reset).
        pending->stop();
        continue;
      }
      return std::unexpected(engine.fail_with(static_cast<int>(n)));
    }
    // The library may take part of a piece, or none when the packet filled up with other frames
    // (-1). `written` moves by what it took, and the end mark counts as sent only once the last
    // byte has gone too.
    if (pending && stream_bytes >= 0) {
      pending->written += static_cast<std::uint64_t>(stream_bytes);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && pending->written == pending->end) pending->finish_written = true;
    }
    // Zero means there is nothing more to send now, or congestion control or pacing holds it back;
    // the timer then says when to try again.
    if (n == 0) break;
    out.emplace_back(buffer, buffer + n);
  }
  // Pacing starts once the handshake is done: before it the library paces by the default
  // 333 ms round trip, which holds the dialler's last handshake flight about 20 ms behind its
  // first packet, however near the peer is.
  if (ngtcp2_conn_get_handshake_completed(engine.conn)) ngtcp2_conn_update_pkt_tx_time(engine.conn, now);
  return out;
}

// Receiving, sending and timer calls can move this time, so read it again after each of them.
QuicConnection::Nanos QuicConnection::timer_due() const { return ngtcp2_conn_get_expiry(engine_->conn); }

// Retransmissions and probes that fall due are written by the next take_datagrams, so call that
// after this succeeds.
Result<void> QuicConnection::on_timer(Nanos now) {
  if (closed_) return {};
  int rv = ngtcp2_conn_handle_expiry(engine_->conn, now);
  if (rv == 0) return {};
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    // An idle time-out ends the connection silently: close_pending stays false and no packet is
    // sent.
    closed_ = QuicClose{false, 0, "idle"};
    return fail("idle");
  }
  return std::unexpected(engine_->fail_with(rv));
}

std::optional<std::vector<std::uint8_t>> QuicConnection::destination_id(std::span<const std::uint8_t> datagram) {
  ngtcp2_version_cid header{};
  int rv = ngtcp2_pkt_decode_version_cid(&header, datagram.data(), datagram.size(), kServerCidLength);
  // For a version the library does not support, the id has still been decoded, so such a datagram
  // can be routed as well.
  if (rv != 0 && rv != NGTCP2_ERR_VERSION_NEGOTIATION) return std::nullopt;
  return std::vector<std::uint8_t>(header.dcid, header.dcid + header.dcidlen);
}

// Checks the header alone, without decrypting, so accept may still return a connection that is
// already closed.
bool QuicConnection::begins_connection(std::span<const std::uint8_t> datagram) {
  ngtcp2_pkt_hd header{};
  return ngtcp2_accept(&header, datagram.data(), datagram.size()) == 0;
}

std::vector<std::vector<std::uint8_t>> QuicConnection::local_ids() const {
  auto& engine = *engine_;
  std::vector<ngtcp2_cid> ids(ngtcp2_conn_get_num_scid(engine.conn));
  // The vector is sized for the count first, then cut to the number actually filled in.
  ids.resize(ngtcp2_conn_get_scid(engine.conn, ids.data()));
  std::vector<std::vector<std::uint8_t>> out;
  for (auto& id : ids) out.emplace_back(id.data, id.data + id.datalen);
  if (engine.original_dcid) out.emplace_back(engine.original_dcid->data, engine.original_dcid->data + engine.original_dcid->datalen);
  return out;
}

bool QuicConnection::established() const { return !closed_ && ngtcp2_conn_get_handshake_completed(engine_->conn); }

// Fails while the peer's limit on open streams is used up.
Result<std::int64_t> QuicConnection::open_bidi_stream() {
  std::int64_t id = -1;
  if (int rv = ngtcp2_conn_open_bidi_stream(engine_->conn, &id, nullptr); rv != 0) {
    return failf("failed to open a stream: {}", ngtcp2_strerror(rv));
  }
  // The library announces only the peer's streams through stream_open, so the entry for the answer
  // is made here. Streams from open_uni_stream get none, as the peer cannot send on them.
  engine_->inbound[id];
  return id;
}

Result<std::int64_t> QuicConnection::open_uni_stream() {
  std::int64_t id = -1;
  if (int rv = ngtcp2_conn_open_uni_stream(engine_->conn, &id, nullptr); rv != 0) {
    return failf("failed to open a stream: {}", ngtcp2_strerror(rv));
  }
  return id;
}

// Only queues a copy of the bytes; the next take_datagrams sends them.
Result<void> QuicConnection::send(std::int64_t stream, std::span<const std::uint8_t> bytes, bool finish) {
  auto found = engine_->outbound.find(stream);
  if (found == engine_->outbound.end()) {
    // A closed stream left the library's table; a new entry would be written to a stream that
    // no longer exists.
    if (closed_ || ngtcp2_conn_set_stream_user_data(engine_->conn, stream, nullptr) != 0) {
      return fail("the stream is closed");
    }
    found = engine_->outbound.emplace(stream, Engine::Outbound{}).first;
  }
  auto& outbound = found->second;
  if (outbound.stopped) return fail("the peer stopped reading the stream");
  if (outbound.finish) return fail("the stream's send half is finished");
  if (!bytes.empty()) {
    outbound.chunks.emplace_back(bytes.begin(), bytes.end());
    outbound.end += bytes.size();
  }
  // An empty span with finish set queues the end mark alone.
  outbound.finish = finish;
  return {};
}

std::size_t QuicConnection::unacknowledged(std::int64_t stream) const {
  auto found = engine_->outbound.find(stream);
  if (found == engine_->outbound.end()) return 0;
  // Counts bytes not sent yet as well as those in flight: with 1500 queued, 1200 written and 1000
  // acknowledged, the answer is 500. The min keeps the unsigned subtraction from wrapping.
  return static_cast<std::size_t>(found->second.end - std::min(found->second.acked, found->second.end));
}

std::size_t QuicConnection::unacknowledged() const {
  std::size_t total = 0;
  for (auto& [id, outbound] : engine_->outbound) total += unacknowledged(id);
  return total;
}

void QuicConnection::release_inbound(std::int64_t stream) {
  auto found = engine_->inbound.find(stream);
  if (found == engine_->inbound.end()) return;
  // Read before the erase, which destroys the entry. Once it is gone, recv_stream_data drops what
  // still arrives.
  bool whole = found->second.finished;
  engine_->inbound.erase(found);
  // A reader that left before the end tells the sender to stop.
  if (!whole && !closed_) (void)ngtcp2_conn_shutdown_stream_read(engine_->conn, stream, 0);
}

// A bidirectional stream with both halves tracked counts as two.
std::size_t QuicConnection::tracked_streams() const { return engine_->inbound.size() + engine_->outbound.size(); }

std::vector<std::int64_t> QuicConnection::take_new_streams() { return std::exchange(engine_->new_streams, {}); }

// The pointer stays valid while other streams come and go, but not past release_inbound for this
// stream.
const QuicInbound* QuicConnection::inbound(std::int64_t stream) const {
  auto found = engine_->inbound.find(stream);
  return found == engine_->inbound.end() ? nullptr : &found->second;
}

std::vector<std::uint8_t> QuicConnection::take_inbound(std::int64_t stream) {
  auto found = engine_->inbound.find(stream);
  if (found == engine_->inbound.end()) return {};
  // The entry itself stays, so the finished and reset flags can still be read after the bytes are
  // taken.
  auto bytes = std::exchange(found->second.data, {});
  if (!bytes.empty() && !closed_) {
    // Both windows have to be reopened. With the stream's alone, the peer would stall once it had
    // sent 16 MiB over the connection as a whole. The new limits travel with the next
    // take_datagrams.
    ngtcp2_conn_extend_max_stream_offset(engine_->conn, stream, bytes.size());
    ngtcp2_conn_extend_max_offset(engine_->conn, bytes.size());
  }
  return bytes;
}

void QuicConnection::close(std::uint64_t code, std::string reason) {
  // The first ending stands: a later close does not replace the code or reason already recorded.
  if (closed_) return;
  auto& engine = *engine_;
  // Kept in the Engine because local_close holds a pointer to the text, which must last until
  // take_datagrams writes the closing packet.
  engine.close_reason = std::move(reason);
  ngtcp2_connection_close_error_default(&engine.local_close);
  ngtcp2_connection_close_error_set_application_error(
      &engine.local_close, code, reinterpret_cast<const std::uint8_t*>(engine.close_reason.data()),
      engine.close_reason.size());
  engine.close_pending = true;
  closed_ = QuicClose{true, code, engine.close_reason};
}

}  // namespace wendro::tunnel
