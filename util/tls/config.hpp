#pragma once
// Client and server settings of raw-public-key TLS 1.3, built once and shared by every
// connection made with them.
//
// A client pins the server's Ed25519 key, or accepts any well-formed one; either way it
// records the first key it sees through a configuration in a write-once cell, and refuses a
// later connection through the same configuration that shows another key.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/tls/keys.hpp"

namespace wendro::tls {

namespace detail {
struct Credentials;  // GnuTLS credentials and priorities; see credentials.hpp
}

// Holds the first server key seen; never overwritten. Safe to read and offer from any thread.
class PresentedKey {
 public:
  // Stores the key when the cell is empty. True when the cell now holds exactly this key.
  bool offer(const RawKey& key);
  std::optional<RawKey> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<RawKey> key_;
};

// A client's check of the raw key a server presents: the key is recorded in `presented` (the
// caller keeps a handle and reads it after the handshake, a refused one too), then compared with
// the pin. A cell that already holds another key refuses: one configuration, one server.
struct RpkServerVerifier {
  enum class Verdict { accepted, two_identities, pin_mismatch };
  std::optional<RawKey> pin;  // none accepts any Ed25519 key (the caller checks it later, by proof)
  std::shared_ptr<PresentedKey> presented;
  Verdict verify(const RawKey& key) const;
};

struct ClientConfig : RpkServerVerifier {
  std::vector<std::string> alpn;
  std::shared_ptr<const detail::Credentials> credentials;
  // Set for a server with an ordinary certificate: the name its chain must carry, checked
  // against the trust anchors the credentials hold. Empty: the server shows a raw key.
  std::string certificate_host;
};

struct ClientTls {
  std::shared_ptr<const ClientConfig> config;
  std::shared_ptr<PresentedKey> presented;  // the same cell the configuration writes
};

// TLS 1.3 only, Ed25519 signatures only, the server must present a raw key. A client key, when
// given, is presented to servers that ask for one.
Result<ClientTls> client_tls_config(std::optional<RawKey> pin, const std::optional<Ed25519Key>& client_key,
                                    std::vector<std::string> alpn);

struct ServerConfig {
  enum class Kind { raw_key, certificate };
  Kind kind = Kind::raw_key;
  bool require_client_key = false;
  std::vector<std::string> alpn;
  std::shared_ptr<const detail::Credentials> credentials;
};

// Presents the key as a raw public key over TLS 1.3; with `require_client_key` a client must
// present its own Ed25519 raw key.
// A client of a server with an ordinary certificate (an HTTPS relay): the chain must lead to the
// system's trust anchors, or to those of `ca_file` (PEM) when it is not empty, and name `host`.
Result<std::shared_ptr<const ClientConfig>> certificate_client_config(std::string host, const std::string& ca_file,
                                                                      std::vector<std::string> alpn);

Result<std::shared_ptr<const ServerConfig>> server_tls_config(const Ed25519Key& key, bool require_client_key,
                                                              std::vector<std::string> alpn);

// An ordinary X.509 certificate and its key (PEM), for clients that do not accept raw keys.
Result<std::shared_ptr<const ServerConfig>> tls_config_from_pem(std::string_view certificate_pem,
                                                                std::string_view key_pem,
                                                                std::vector<std::string> alpn);

// What a server connection may use: the raw-key settings always; the certificate settings,
// when present, for a client whose hello does not accept a raw public key.
struct ServerChoice {
  std::shared_ptr<const ServerConfig> raw_key;
  std::shared_ptr<const ServerConfig> certificate;
};

}  // namespace wendro::tls
