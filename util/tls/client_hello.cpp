/*
 * Reassembles a TLS client's first handshake message from its records and looks in it for an offer
 * to accept a raw public key. scan_client_hello keeps nothing between calls, so it is run again on
 * the longer buffer while the result is incomplete; a complete message then goes to
 * offers_raw_public_key. Both read through Reader, which reports missing bytes instead of running
 * past the span.
 */
#include "util/tls/client_hello.hpp"

#include <optional>

namespace wendro::tls {
namespace {

constexpr std::uint8_t kHandshakeRecord = 22;
constexpr std::uint8_t kClientHello = 1;
constexpr std::uint16_t kServerCertificateTypeExtension = 20;
constexpr std::uint8_t kRawPublicKeyType = 2;
// A ClientHello is a few hundred bytes; larger first flights are not worth buffering.
constexpr std::size_t kMaxClientHello = 64 * 1024;
constexpr std::size_t kMaxRecordPayload = (1u << 14) + 256;

// A bounds-checked cursor over a byte span; every read fails once past the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::uint32_t> number(std::size_t width) {
    if (bytes_.size() < width) return std::nullopt;
    // Big-endian, as TLS writes integers: bytes 01 F4 with width 2 give 500. A width above 4 would
    // shift high bytes out.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes_[i];
    bytes_ = bytes_.subspan(width);
    return value;
  }
  std::optional<std::span<const std::uint8_t>> take(std::size_t count) {
    if (bytes_.size() < count) return std::nullopt;
    auto part = bytes_.first(count);
    bytes_ = bytes_.subspan(count);
    return part;
  }
  // A vector with a length prefix of `width` bytes.
  std::optional<std::span<const std::uint8_t>> vector(std::size_t width) {
    auto length = number(width);
    if (!length) return std::nullopt;
    return take(*length);
  }
  bool empty() const { return bytes_.empty(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

ClientHelloScan scan_client_hello(std::span<const std::uint8_t> bytes) {
  using State = ClientHelloScan::State;
  ClientHelloScan scan;
  Reader records(bytes);
  while (true) {
    auto header = records.take(5);
    if (!header) return scan;
    if ((*header)[0] != kHandshakeRecord || (*header)[1] != 3) return {State::not_client_hello, {}};
    std::size_t length = (std::size_t{(*header)[3]} << 8) | (*header)[4];
    if (length == 0 || length > kMaxRecordPayload) return {State::not_client_hello, {}};
    auto payload = records.take(length);
    if (!payload) return scan;
    scan.message.insert(scan.message.end(), payload->begin(), payload->end());
    // Tested before the full length is known, so another message type is refused at once. Index 0
    // exists because empty records were refused above.
    if (scan.message[0] != kClientHello) return {State::not_client_hello, {}};
    // The 4-byte message header may itself be split across records.
    if (scan.message.size() < 4) continue;
    // Length bytes 00 01 F4 give a body of 500, so the whole message takes 504 bytes.
    std::size_t body = (std::size_t{scan.message[1]} << 16) | (std::size_t{scan.message[2]} << 8) | scan.message[3];
    // Judged on the claimed length, so an oversized hello is refused before its bytes are
    // collected.
    if (body + 4 > kMaxClientHello) return {State::not_client_hello, {}};
    if (scan.message.size() >= body + 4) {
      // The last record may carry bytes beyond this message; they are cut off.
      scan.message.resize(body + 4);
      scan.state = State::complete;
      return scan;
    }
  }
}

bool offers_raw_public_key(std::span<const std::uint8_t> client_hello) {
  Reader message(client_hello);
  auto type = message.number(1);
  auto body_bytes = message.vector(3);
  if (!type || *type != kClientHello || !body_bytes) return false;
  Reader body(*body_bytes);
  // legacy_version, random, session id, cipher suites, compression methods
  if (!body.take(2 + 32) || !body.vector(1) || !body.vector(2) || !body.vector(1)) return false;
  auto extension_bytes = body.vector(2);
  if (!extension_bytes) return false;
  Reader extensions(*extension_bytes);
  while (!extensions.empty()) {
    auto kind = extensions.number(2);
    auto data = extensions.vector(2);
    if (!kind || !data) return false;
    // The extension's data has already been taken, so the cursor stands at the next one.
    if (*kind != kServerCertificateTypeExtension) continue;
    Reader list_reader(*data);
    auto types = list_reader.vector(1);
    if (!types) return false;
    for (std::uint8_t t : *types) {
      if (t == kRawPublicKeyType) return true;
    }
    return false;
  }
  return false;
}

}  // namespace wendro::tls
