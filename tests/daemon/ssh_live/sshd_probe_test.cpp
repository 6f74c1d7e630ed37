// The pre-launch probe against a real OpenSSH server that the test starts on 127.0.0.1 with a
// configuration of its own (never the machine's sshd), and stops by its pid.

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/ssh/ssh_probe.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/port_reservation.hpp"

namespace wendro::daemon::ssh {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kSshd = "/usr/sbin/sshd";

std::string run_ok(const std::vector<std::string>& args) {
  auto ran = run_with_timeout("ssh-keygen", args, {}, std::chrono::seconds(20));
  if (!ran || !ran->status.success()) return {};
  return ran->out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// One sshd on a reserved loopback port, public keys only unless `passwords`.
class Sshd {
 public:
  Sshd(const fs::path& dir, std::string name, bool passwords) {
    const fs::path base = dir / name;
    fs::create_directories(base);
    host_key_ = base / "host_key";
    run_ok({"-q", "-t", "ed25519", "-N", "", "-f", host_key_.string()});
    const auto config = base / "sshd_config";
    std::ofstream(config) << "Port " << port_.port() << "\nListenAddress 127.0.0.1\nHostKey " << host_key_.string()
                          << "\nAuthorizedKeysFile " << (dir / "authorized_keys").string() << "\nPidFile "
                          << (base / "sshd.pid").string() << "\nPasswordAuthentication " << (passwords ? "yes" : "no")
                          << "\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nPermitRootLogin yes\n"
                          // bash reads ~/.bashrc for a command run over ssh unless it is nested;
                          // the account's own start-up files are not under test.
                          << "SetEnv SHLVL=1\n";
    platform::ProcessOptions options;
    options.program = std::string(kSshd);
    options.args = {"-D", "-e", "-f", config.string()};
    options.out = platform::Stdio::null();
    options.err = platform::Stdio::null();
    auto started = platform::spawn(options);
    if (started) child_ = std::move(*started);
  }
  ~Sshd() {
    if (child_.running()) (void)child_.kill();
  }
  bool ready() const { return child_.running() && test_support::eventually([&] { return accepts(port_.port()); }, std::chrono::seconds(10)); }
  std::uint16_t port() const { return port_.port(); }
  std::string host_public_key() const { return read_file(fs::path(host_key_.string() + ".pub")); }

 private:
  test_support::PortReservation port_;
  fs::path host_key_;
  platform::Child child_;
};

class SshdProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "sshd needs root to start";
    if (!fs::exists(kSshd)) GTEST_SKIP() << "openssh-server is not installed";
    std::error_code ec;
    fs::create_directories("/run/sshd", ec);  // sshd's privilege separation folder
    good_key_ = (dir_.path() / "good").string();
    bad_key_ = (dir_.path() / "bad").string();
    run_ok({"-q", "-t", "ed25519", "-N", "", "-f", good_key_});
    run_ok({"-q", "-t", "ed25519", "-N", "", "-f", bad_key_});
    std::ofstream(dir_.path() / "authorized_keys") << read_file(good_key_ + ".pub");
    keys_ = std::make_unique<Sshd>(dir_.path(), "keys", false);
    ASSERT_TRUE(keys_->ready());
    user_ = ::getpwuid(::geteuid())->pw_name;
  }

  // ssh takes ~/.ssh from the account's passwd entry, so the test's known hosts come in through
  // GlobalKnownHostsFile, one of the allowed options.
  SshConnection connection(const std::string& key, std::uint16_t port, const std::string& host_line) {
    const auto known = dir_.path() / ("known_" + std::to_string(port) + "_" + std::to_string(++files_));
    std::ofstream(known) << "[127.0.0.1]:" << port << " " << host_line;
    SshConnection c;
    c.id = Uuid::v4();
    c.host = "127.0.0.1";
    c.port = port;
    c.username = user_;
    c.auth.v = SshAuthMethod::KeyFile{.key_path = key};
    c.extra_args = {"-o", "UserKnownHostsFile=/dev/null", "-o", "GlobalKnownHostsFile=" + known.string(), "-o",
                    "StrictHostKeyChecking=yes"};
    return c;
  }

  std::optional<SshFailureReason> reason_of(const SshConnection& c, std::string& err) {
    auto outcome = run_ssh_probe(c, std::nullopt);
    EXPECT_TRUE(outcome);
    if (!outcome) return std::nullopt;
    err = outcome->stderr_text;
    const bool key_known = read_public_key(std::get<SshAuthMethod::KeyFile>(c.auth.v).key_path).has_value();
    return classify_ssh_failure(outcome->exited_zero, outcome->stderr_text, key_known);
  }

  db::testing::TempDir dir_;
  std::string good_key_, bad_key_, user_;
  std::unique_ptr<Sshd> keys_;
  int files_ = 0;
};

TEST_F(SshdProbe, TheRightKeyLogsIn) {
  auto outcome = run_ssh_probe(connection(good_key_, keys_->port(), keys_->host_public_key()), std::nullopt);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->exited_zero) << outcome->stderr_text;
}

TEST_F(SshdProbe, FailuresAreRead) {
  std::string err;
  EXPECT_EQ(reason_of(connection(bad_key_, keys_->port(), keys_->host_public_key()), err), SshFailureReason::AuthRejected)
      << err;
  EXPECT_NE(err.find("Permission denied (publickey)"), std::string::npos) << err;
  auto public_key = read_public_key(bad_key_);
  ASSERT_TRUE(public_key);
  EXPECT_TRUE(ssh_key_fingerprint(*public_key).value_or("").starts_with("SHA256:"));

  test_support::PortReservation closed;  // bound, never listening
  EXPECT_EQ(reason_of(connection(good_key_, closed.port(), keys_->host_public_key()), err), SshFailureReason::Unreachable)
      << err;
  EXPECT_NE(err.find("Connection refused"), std::string::npos) << err;

  // Another key on record for this host and port: ssh's changed-key banner.
  const std::string other_host_key = read_file(bad_key_ + ".pub");
  EXPECT_EQ(reason_of(connection(good_key_, keys_->port(), other_host_key), err), SshFailureReason::HostKeyChanged)
      << err;
  const std::string detail = last_lines(err);
  EXPECT_LE(std::count(detail.begin(), detail.end(), '\n'), 5);
}

TEST_F(SshdProbe, AServerThatTakesPasswordsIsTried) {
  Sshd passwords(dir_.path(), "passwords", true);
  ASSERT_TRUE(passwords.ready());
  std::string err;
  EXPECT_EQ(reason_of(connection(bad_key_, passwords.port(), passwords.host_public_key()), err), std::nullopt) << err;
  EXPECT_NE(err.find("Permission denied (publickey,password)"), std::string::npos) << err;
}

}  // namespace
}  // namespace wendro::daemon::ssh
