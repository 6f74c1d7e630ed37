/*
 * Runs the daemon health probe against loopback servers and checks what it accepts, how often it
 * asks and what its errors say. The probe reads the port, and a certificate path if there is one,
 * from a configuration file written by the fixture, asks /identify over plain HTTP and compares
 * version and name. It turns to TLS only when the plain request gets no response and the
 * certificate offers a usable name. Request and handshake counters show which of these steps took
 * place.
 */
#include "daemon/migration/service/health_probe.hpp"

#include <atomic>

#include "layout_home.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/util/tls/loopback_tls_server.hpp"

namespace wendro::migration::test {
namespace {

using testing::LoopbackHttp;

// Three attempts 10 ms apart let a failing probe end quickly, while the 20 second limit keeps a
// slow machine from turning an answer into a timeout.
const ProbeSchedule kQuick{.attempts = 3, .pause = std::chrono::milliseconds(10),
                           .request_timeout = std::chrono::milliseconds(20000)};

class Probe : public LayoutHome {
 protected:
  // Each call in a test writes the same file, so a path returned earlier then leads to the newer
  // text. Run the probe before calling this again.
  fs::path config(std::string_view text) const {
    fs::path p = root_ / "config.toml";
    write(p, text);
    return p;
  }
  fs::path config_for(const LoopbackHttp& server) const {
    return config("port = " + std::to_string(server.port()) + "\n");
  }
};

TEST_F(Probe, Answers) {
  struct Case {
    const char* name;
    int status;
    const char* reason;
    std::string body;
    std::optional<std::string> expected_name;
    std::string error;  // empty: accepted
  } cases[] = {
      {"the expected identity", 200, "OK", R"({"version":"2.0.0","name":"n1"})", "n1", ""},
      {"any name when none is expected", 200, "OK", R"({"version":"2.0.0"})", std::nullopt, ""},
      {"another version", 200, "OK", R"({"name":"n1","version":"1.9.0"})", "n1",
       R"(unexpected daemon identity: {"name":"n1","version":"1.9.0"})"},
      {"another name", 200, "OK", R"({"version":"2.0.0","name":"n2"})", "n1",
       R"(unexpected daemon identity: {"version":"2.0.0","name":"n2"})"},
      {"a refusal", 401, "Unauthorized", "", std::nullopt, "HTTP 401 Unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted in the server's handler while this thread waits in the probe, hence atomic.
    std::atomic<int> asked{0};
    LoopbackHttp server([&](const testing::HttpRequest& r) {
      ++asked;
      EXPECT_EQ(r.target, "/identify");
      return LoopbackHttp::response(c.status, c.reason, c.body);
    });
    auto probed = probe_daemon_health(config_for(server), "2.0.0", c.expected_name, kQuick);
    if (c.error.empty()) {
      EXPECT_TRUE(probed) << probed.error().to_string();
      // An accepted answer ends the probe, so the remaining attempts are not used.
      EXPECT_EQ(asked.load(), 1);
    } else {
      ASSERT_FALSE(probed);
      EXPECT_EQ(probed.error().to_string(), "daemon health probe failed at http://127.0.0.1:" +
                                                std::to_string(server.port()) + "/identify: " + c.error);
      // A wrong identity is retried just as a refusal is, so all three attempts are spent before
      // the error is returned.
      EXPECT_EQ(asked.load(), kQuick.attempts);
    }
  }
}

TEST_F(Probe, ANonJsonAnswerEndsAtOnceAndALateDaemonIsWaitedFor) {
  std::atomic<int> asked{0};
  LoopbackHttp html([&](const testing::HttpRequest&) {
    ++asked;
    return LoopbackHttp::response(200, "OK", "<html></html>");
  });
  EXPECT_FALSE(probe_daemon_health(config_for(html), "2.0.0", std::nullopt, kQuick));
  // A success status with a body that is not JSON is final: one request, although two attempts
  // were left.
  EXPECT_EQ(asked.load(), 1);

  std::atomic<int> calls{0};
  LoopbackHttp starting([&](const testing::HttpRequest&) {
    // Calls 1 and 2 get a 503 and call 3 the identity, which is exactly the number of attempts
    // kQuick allows.
    return ++calls < 3 ? LoopbackHttp::response(503, "Service Unavailable", "")
                       : LoopbackHttp::response(200, "OK", R"({"version":"2.0.0"})");
  });
  EXPECT_TRUE(probe_daemon_health(config_for(starting), "2.0.0", std::nullopt, kQuick));
}

TEST_F(Probe, ConfigurationFaults) {
  // A missing or unparsable file is an error of its own, without the probe address in it. An
  // unusable port, further down, is no error but falls back to the default.
  EXPECT_TRUE(probe_daemon_health(root_ / "absent.toml", "1", std::nullopt, kQuick)
                  .error()
                  .to_string()
                  .starts_with("reading probe config " + (root_ / "absent.toml").string()));
  EXPECT_TRUE(probe_daemon_health(config("port = [\n"), "1", std::nullopt, kQuick)
                  .error()
                  .to_string()
                  .starts_with("parsing daemon probe config"));
  // A port out of range (or none) probes the default port.
  for (const char* text : {"", "port = 70000\n", "port = -1\n", "port = \"9\"\n"}) {
    // A daemon that happens to listen on the default port would fail the probe as well, unless it
    // reported version "1".
    auto probed = probe_daemon_health(config(text), "1", std::nullopt,
                                      {.attempts = 1, .pause = std::chrono::milliseconds(1),
                                       .request_timeout = std::chrono::milliseconds(20000)});
    ASSERT_FALSE(probed);
    EXPECT_TRUE(probed.error().to_string().starts_with("daemon health probe failed at http://127.0.0.1:9178/identify: "))
        << probed.error().to_string();
  }
}

// A daemon with a certificate is asked over TLS under the certificate's name, pinned to the
// loopback address, when the plain request gets no response.
TEST_F(Probe, TheCertificateNameIsTriedOverTlsOnLoopback) {
  const auto named = tls::testing::self_signed_for("DNS:daemon.wendro.test");
  const fs::path named_pem = root_ / "named.pem";
  // Only the certificate goes into the file the configuration names; the server gets the whole
  // identity.
  write(named_pem, named.certificate);
  const fs::path wildcard_pem = root_ / "wildcard.pem";
  write(wildcard_pem, tls::testing::self_signed_for("DNS:*.wendro.test").certificate);
  std::string host_seen;
  tls::testing::LoopbackTlsServer daemon(named, [&](const std::string& head) {
    // Cuts out the Host line without its line ending. The search for the line break starts at the
    // header, since the request line before it ends in one too.
    host_seen = head.substr(head.find("Host: "), head.find("\r\n", head.find("Host: ")) - head.find("Host: "));
    return LoopbackHttp::response(200, "OK", R"({"version":"2.0.0"})");
  });
  const std::string port = std::to_string(daemon.port());
  // Failures are reported under the plain address even when TLS was tried as well.
  const std::string failed_at = "daemon health probe failed at http://127.0.0.1:" + port + "/identify: ";

  struct Case {
    const char* name;
    fs::path cert;
    bool trusted;
    bool accepted;
    bool tls_tried;
  } cases[] = {
      {"the named certificate, trusted", named_pem, true, true, true},
      // No extra root is trusted outside tests: the private root fails the handshake.
      {"the named certificate, not trusted", named_pem, false, false, true},
      {"a wildcard name only: plain alone", wildcard_pem, true, false, false},
      {"an unreadable certificate: plain alone", root_ / "absent.pem", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server counts handshakes across all cases, so each case compares with the count before
    // it.
    const int before = daemon.handshakes();
    host_seen.clear();
    ProbeSchedule schedule = kQuick;
    // With a single attempt, an accepted case completes exactly one handshake.
    schedule.attempts = 1;
    // The certificate is self-signed, so it serves as its own trust anchor.
    if (c.trusted) schedule.trust_anchors = named_pem.string();
    auto probed = probe_daemon_health(config("port = " + port + "\ntls_cert = \"" + c.cert.string() + "\"\n"), "2.0.0",
                                      std::nullopt, schedule);
    EXPECT_EQ(static_cast<bool>(probed), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(host_seen, "Host: daemon.wendro.test:" + port);
      EXPECT_EQ(daemon.handshakes(), before + 1);
      continue;
    }
    ASSERT_FALSE(probed);
    const std::string error = probed.error().to_string();
    EXPECT_TRUE(error.starts_with(failed_at)) << error;
    // The TLS part is appended to the plain error only if TLS was tried, which separates a failed
    // handshake from a certificate that gave no name to ask for.
    EXPECT_EQ(error.find("; over TLS: ") != std::string::npos, c.tls_tried) << error;
    // The count stays the same even where TLS was tried, because the client rejects the
    // certificate before the handshake completes.
    EXPECT_EQ(daemon.handshakes(), before);
  }

  // A plain answer, even a refusal, is the answer: TLS is not tried.
  std::atomic<int> asked{0};
  LoopbackHttp refusing([&](const testing::HttpRequest&) {
    ++asked;
    return LoopbackHttp::response(401, "Unauthorized", "");
  });
  // The certificate is named and trusted here, so only the plain answer keeps the probe from using
  // TLS.
  ProbeSchedule once = kQuick;
  once.attempts = 1;
  once.trust_anchors = named_pem.string();
  auto refused = probe_daemon_health(
      config("port = " + std::to_string(refusing.port()) + "\ntls_cert = \"" + named_pem.string() + "\"\n"), "2.0.0",
      std::nullopt, once);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "daemon health probe failed at http://127.0.0.1:" +
                                             std::to_string(refusing.port()) + "/identify: HTTP 401 Unauthorized");
  EXPECT_EQ(asked.load(), 1);
}

}  // namespace
}  // namespace wendro::migration::test
