#pragma once
// A ByteStream between a stranger's TLS session and the WebSocket layer: until the hello is
// accepted it counts what the peer sends against kPreAuthBudget and scans it as an upgrade
// request and frame headers, failing the read (invalid data) on the first refused byte.
// Writes pass straight through; after `accepted` it only passes reads through.

#include <atomic>
#include <memory>

#include "cluster/admission/upgrade_scanner.hpp"
#include "util/net/byte_stream.hpp"

namespace wendro::cluster {

// Shared between one connection's reader and its handshake code.
struct HandshakeFlags {
  std::atomic<bool> accepted = false;
  std::atomic<bool> violated = false;
};

inline void mark_handshake_accepted(HandshakeFlags& flags) { flags.accepted = true; }
inline bool handshake_violated(const HandshakeFlags& flags) { return flags.violated; }
// True for the error with which the reader refuses bytes (an invalid-data error).
bool is_preauth_refusal(const net::error_code& ec);

class PreAuthReader final : public net::ByteStream {
 public:
  PreAuthReader(std::unique_ptr<net::ByteStream> inner, std::shared_ptr<HandshakeFlags> flags)
      : inner_(std::move(inner)), flags_(std::move(flags)) {}

  executor_type get_executor() override { return inner_->get_executor(); }
  void expires_at(std::optional<Clock::time_point> deadline) override { inner_->expires_at(deadline); }
  void close() override { inner_->close(); }
  std::optional<TlsPeer> tls_peer() const override { return inner_->tls_peer(); }
  // The error text a refused read carries.
  static std::string refusal_text(std::string_view reason);

 protected:
  void read_some(const net::MutableBuffers& buffers, net::IoHandler handler) override;
  void write_some(const net::ConstBuffers& buffers, net::IoHandler handler) override;
  void teardown(boost::beast::role_type role, net::DoneHandler handler) override;

 private:
  std::unique_ptr<net::ByteStream> inner_;
  std::shared_ptr<HandshakeFlags> flags_;
  UpgradeScanner scanner_;
  std::uint64_t total_ = 0;
};

}  // namespace wendro::cluster
