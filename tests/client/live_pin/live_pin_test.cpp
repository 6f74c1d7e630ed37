// The real `wendro` over raw-key TLS against a real wendrod whose identity changes between
// starts: a node that proves it knows the token is re-pinned with a warning; one that cannot
// prove it, or one that differs from a pinned identity, is refused before any credential is sent.

#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/integration/cli_process.hpp"
#include "util/identity/node_identity.hpp"

namespace wendro::client {
namespace {

using daemon::process_test::kToken;
using daemon::process_test::slurp;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LivePin : public daemon::process_test::DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    std::ofstream(config_, std::ios::app) << "audit_log_path = \"" << audit_path().string() << "\"\n";
  }
  fs::path audit_path() const { return root_ / "audit.log"; }
  fs::path home() const { return root_ / "client-home"; }
  fs::path known_nodes() const { return home() / ".config" / "wendro" / "known_nodes.toml"; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Starts wendrod with `config` (the fixture's when none) and waits until it listens.
  void serve(std::optional<fs::path> config = std::nullopt) {
    pid_ = start(++starts_, config);
    ASSERT_TRUE(wait_for_log(starts_, "listening: ")) << slurp(stderr_of(starts_));
  }
  // Stops it and removes identity.key, so the next start makes a new identity.
  void stop_and_forget_identity() {
    ::kill(pid_, SIGTERM);
    ASSERT_EQ(wait_exit(pid_), 0) << slurp(stderr_of(starts_));
    fs::remove(data_dir() / "identity.key");
  }
  // The fingerprint of the identity in identity.key.
  std::string fingerprint() const {
    auto pair = identity::parse_identity_key_text(slurp(data_dir() / "identity.key"));
    return pair ? identity::key_pair_fingerprint(*pair) : std::string();
  }
  std::string identity_hex() const {
    auto pair = identity::parse_identity_key_text(slurp(data_dir() / "identity.key"));
    return pair ? identity::public_key_hex(*pair) : std::string();
  }
  integration::Run wendro(std::vector<std::string> args) {
    args.insert(args.begin(), {integration::kWendro.string(), "--tls"});
    return integration::run(integration::as_client(home(), port_, std::move(args)));
  }
  // The audit entries written so far that mention a credential check.
  std::string auth_entries() const {
    std::string out;
    std::ifstream in(audit_path());
    for (std::string l; std::getline(in, l);)
      if (l.find("\"auth_") != std::string::npos) out += l + "\n";
    return out;
  }

  pid_t pid_ = -1;
  int starts_ = 0;
};

TEST_F(LivePin, ANewIdentityIsRepinnedOnlyWhenItProvesTheToken) {
  serve();
  const std::string first = fingerprint();
  auto ls = wendro({"ls"});
  ASSERT_EQ(ls.status, 0) << ls.output;
  ASSERT_NE(slurp(known_nodes()).find(identity_hex()), std::string::npos) << slurp(known_nodes());

  // Same token, new key: the node proves the token, the client warns once and re-pins.
  stop_and_forget_identity();
  serve();
  const std::string second = fingerprint();
  ASSERT_NE(second, first);
  auto repinned = wendro({"ls"});
  EXPECT_EQ(repinned.status, 0) << repinned.output;
  EXPECT_NE(repinned.output.find("warning: " + address() + " has a new identity " + second + ", verified with your token\n"),
            std::string::npos)
      << repinned.output;
  const std::string known = slurp(known_nodes());
  EXPECT_NE(known.find(identity_hex()), std::string::npos) << known;
  auto again = wendro({"ls"});
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(again.output.find("new identity"), std::string::npos) << "the new key is pinned: " << again.output;
  const std::string audited = auth_entries();
  ASSERT_NE(audited.find(R"("event":"auth_success")"), std::string::npos) << "the node audits each token it checks";

  // Another token and another key: the node cannot prove the token, so the client stops with
  // the text and never sends its token (the node audits no credential check).
  stop_and_forget_identity();
  const fs::path other_token = config_.parent_path() / "other-token.toml";
  std::string text = slurp(config_);
  text.replace(text.find(kToken), kToken.size(), std::string(64, 'e'));
  std::ofstream(other_token) << text;
  serve(other_token);
  const std::string third = fingerprint();
  auto refused = wendro({"ls"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.output.find("error: " + address() + " presented identity " + third + ", but " + second +
                             " is recorded in " + known_nodes().string() +
                             ", and the node could not prove it knows your token. Nothing was sent. If the node was "
                             "reinstalled, update your token or run wendro identity forget " +
                             address() + "."),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(slurp(known_nodes()), known) << "a node that fails the proof is not recorded";

  // A pinned identity that differs: refused during the TLS handshake, before any frame.
  const std::string pinned_hex(64, 'a');
  auto pinned = wendro({"--identity", pinned_hex, "ls"});
  EXPECT_NE(pinned.status, 0);
  EXPECT_NE(pinned.output.find("error: " + address() + " presented identity " + third + ", not the identity " +
                            pinned_hex.substr(0, 4) + "-" + pinned_hex.substr(4, 4) + "-" + pinned_hex.substr(8, 4) +
                            "-" + pinned_hex.substr(12, 4) + " given with --identity / WENDRO_IDENTITY. Nothing was sent."),
            std::string::npos)
      << pinned.output;

  // Give the node time to audit anything it might have received, then check it received no
  // credential from either refused client.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(auth_entries(), audited);
}

}  // namespace
}  // namespace wendro::client
