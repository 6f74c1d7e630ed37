/*
 * Issues real certificates with the openssl program into a temporary directory, then checks what
 * is read from them and when a running configuration is swapped. The watch and the test share one
 * holder: the test rewrites the files, calls check() itself and compares what the holder gives
 * before and after. No background timer is involved, so each step sees exactly one check.
 */
#include "daemon/server/http/tls/certificate_watch.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "tests/util/platform/temp_dir.hpp"
#include "util/platform/files/private_files.hpp"

namespace wendro::daemon::server {
namespace {

// Runs the openssl program (no shell); true when it succeeded.
bool openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  std::vector<char*> argv;
  // These pointers reach into the strings of args, so args must not change from here until the
  // exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::freopen("/dev/null", "w", stdout);
    ::freopen("/dev/null", "w", stderr);
    ::execvp("openssl", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that could not start openssl exits with 127, so a missing program counts as failure
  // too.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct CertFiles : ::testing::Test {
  platform::testing::TempDir temp;
  std::string cert = (temp.path() / "node.crt").string(), key = (temp.path() / "node.key").string();

  // A self-signed certificate for `name`, valid for `days`, over the two files.
  void issue(const std::string& name, int days) {
    // Each call makes a new key as well, so both files are replaced together. A failed assertion
    // leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                         key, "-out", cert, "-days", std::to_string(days), "-subj", "/CN=" + name, "-addext",
                         "subjectAltName=DNS:*.wild.test,DNS:" + name + "."}));
  }
};

TEST_F(CertFiles, ReadsNameAndValidity) {
  issue("node.example.test", 3);
  auto info = read_tls_certificate_info(cert);
  ASSERT_TRUE(info) << info.error().to_string();
  // The alternative names are a wildcard and the name with a trailing dot; the expected result is
  // neither, but the plain name.
  EXPECT_EQ(info->dns_name, "node.example.test");
  EXPECT_EQ(info->not_after - info->not_before, 3 * 86400);

  const std::string missing = (temp.path() / "none.crt").string();
  // Only the start is compared, which leaves the text after the path open.
  EXPECT_TRUE(read_tls_certificate_info(missing).error().to_string().starts_with("failed to read TLS certificate " + missing));
  // The key alone, and a certificate block that does not decode.
  EXPECT_EQ(tls::certificate_info_from_pem(platform::read_file(key).value()).error().to_string(),
            "TLS certificate file contains no CERTIFICATE block");
  EXPECT_EQ(tls::certificate_info_from_pem("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")
                .error()
                .to_string(),
            "failed to decode TLS certificate PEM");
  // One day plus 3661 seconds (3600 + 60 + 1) lands on 2 January at 01:01:01.
  EXPECT_EQ(format_unix_time(86400 + 3661), "1970-01-02T01:01:01+00:00");
}

TEST_F(CertFiles, ReloadsACertificateReplacedOnDisk) {
  issue("one.example.test", 3);
  auto first = tls::tls_config_from_pem(platform::read_file(cert).value(), platform::read_file(key).value(), {"http/1.1"});
  ASSERT_TRUE(first);
  auto holder = std::make_shared<TlsConfigHolder>(*first);
  TlsCertificateWatch watch(cert, key, holder);
  // The time is passed to check(), so the last step can jump three days ahead without waiting.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));

  watch.check(now);
  EXPECT_EQ(holder->get(), *first) << "unchanged on disk: nothing reloaded";

  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the check reads it.
  std::ofstream(cert) << "not a certificate";
  watch.check(now);
  EXPECT_EQ(holder->get(), *first) << "an unreadable certificate keeps the one served";

  issue("two.example.test", 3);
  watch.check(now);
  EXPECT_NE(holder->get(), *first);
  auto second = holder->get();
  // Due for renewal (the operator's to do): warned, and still served.
  watch.check(now + 3 * 86400);
  // The files are the same as at the previous check, so a later clock alone must not replace the
  // configuration.
  EXPECT_EQ(holder->get(), second);
}

}  // namespace
}  // namespace wendro::daemon::server
