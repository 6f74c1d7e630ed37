// The peer port against an outside TLS client: gnutls-cli with a raw Ed25519 key completes the
// handshake only when it offers the peer protocol and presents a key.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/cluster/peer_link/link_fixture.hpp"
#include "util/base64.hpp"
#include "util/crypto/ed25519_der.hpp"
#include "util/log/capture.hpp"

namespace wendro::cluster::testing {
namespace {

// The base64 body stays on one line. The same function serves the private and the public key file,
// and only the label and the DER bytes differ.
std::string pem(std::string_view label, std::span<const std::uint8_t> der) {
  return fmt::format("-----BEGIN {}-----\n{}\n-----END {}-----\n", label, base64::encode(der), label);
}

// Merges stderr into the result and gives the command an empty stdin, so gnutls-cli meets end of
// input instead of waiting for a user. The exit status is ignored and a failed popen returns an
// empty string, so callers judge by the text alone.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " </dev/null 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(PeerPortGnutlsCli, HandshakeNeedsThePeerProtocolAndAKey) {
  if (run("command -v gnutls-cli").empty()) GTEST_SKIP() << "gnutls-cli not installed";
  // Made before the node, because the node's reasons for refusing a client are checked through its
  // log.
  log::Capture capture;
  Cluster cluster;
  Node& b = cluster.add(node_uuid(2));
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("peer_link_cli_{}", getpid());
  std::filesystem::create_directories(dir);
  // This key gets no membership record on b, so the good case shows that the TLS handshake
  // completes without admission.
  auto key = *identity::generate_identity();
  auto pkcs8 = crypto::ed25519_pkcs8_der(key.seed());
  std::ofstream(dir / "key.pem") << pem("PRIVATE KEY", pkcs8);
  std::ofstream(dir / "pub.pem") << pem("PUBLIC KEY", crypto::ed25519_spki_der(key.public_key()));
  // The priority string leaves only TLS 1.3 and raw public keys for both sides. A raw key has no
  // certificate chain, hence no CA check, and the timeout bounds a client that hangs.
  const std::string base = fmt::format(
      "timeout 10 gnutls-cli --no-ca-verification --priority "
      "'NORMAL:-VERS-ALL:+VERS-TLS1.3:-CTYPE-ALL:+CTYPE-SRV-RAWPK:+CTYPE-CLI-RAWPK' -p {} 127.0.0.1",
      b.port);
  const std::string with_key = fmt::format(" --rawpkkeyfile {} --rawpkfile {}", (dir / "key.pem").string(),
                                           (dir / "pub.pem").string());

  auto good = run(base + with_key + " --alpn wendro/peer/2");
  EXPECT_NE(good.find("Handshake was completed"), std::string::npos) << good;
  EXPECT_NE(good.find("wendro/peer/2"), std::string::npos) << good;

  // Only the offered protocol differs from the good run, so the refusal cannot come from the key.
  auto wrong = run(base + with_key + " --alpn http/1.1");
  EXPECT_EQ(wrong.find("Handshake was completed"), std::string::npos) << wrong;
  // The node logs on its own thread and may do so after the client has exited, so the text is
  // polled.
  EXPECT_TRUE(eventually([&] {
    return capture.text().find("peer TLS session did not negotiate the wendro/peer/2 protocol") != std::string::npos;
  }));

  // A client that offers no key type of its own (it has no key) sends no key when asked.
  (void)run(fmt::format("timeout 10 gnutls-cli --no-ca-verification --priority "
                        "'NORMAL:-VERS-ALL:+VERS-TLS1.3:-CTYPE-ALL:+CTYPE-SRV-RAWPK' -p {} 127.0.0.1 --alpn wendro/peer/2",
                        b.port));
  EXPECT_TRUE(eventually(
      [&] { return capture.text().find("presented no Ed25519 client key") != std::string::npos; }))
      << capture.text();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace wendro::cluster::testing
