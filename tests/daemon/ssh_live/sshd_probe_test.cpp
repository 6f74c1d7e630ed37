// The pre-launch probe against a real OpenSSH server that the test starts on 127.0.0.1 with a
// configuration of its own (never the machine's sshd), and stops by its pid.

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/ssh/ssh_handlers.hpp"
#include "daemon/ssh/ssh_probe.hpp"
#include "util/platform/programs/command_run.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/local_sshd.hpp"
#include "tests/support/port_reservation.hpp"

namespace wendro::daemon::ssh {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kSshd = test_support::kSshdProgram;

std::string run_ok(const std::vector<std::string>& args) { return test_support::ssh_keygen(args); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One sshd on a reserved loopback port, public keys only unless `passwords`.
class Sshd : public test_support::LocalSshd {
 public:
  Sshd(const fs::path& dir, std::string name, bool passwords)
      : LocalSshd(dir, name, dir / "authorized_keys", passwords) {}
};

class SshdProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "sshd needs root to start";
    ASSERT_TRUE(fs::exists(kSshd)) << "openssh-server is not installed (scripts/install-deps.sh installs it)";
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


// connect_ssh and delete_ssh_connection on a real store, with the key saved (sealed) through
// save_ssh_connection: the probe decides, the launch gets the session's ssh arguments.
class SshdConnect : public SshdProbe {
 protected:
  void SetUp() override {
    SshdProbe::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto opened = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(opened);
    services_.db = *opened;
    services_.blocking = &pool_;
    services_.data_dir = dir_.path() / "data";
    services_.home_dir = dir_.path();
    services_.secret_key = [] { return std::string("cluster-ssh-secret-key-for-tests"); };
    services_.launch = [this](SshLaunch launch) -> boost::asio::awaitable<Result<Uuid>> {
      launches_.push_back(launch);
      co_return Uuid::v4();
    };
  }

  template <class F>
  ServerMessage run(F f) {
    boost::asio::io_context io;
    std::optional<ServerMessage> out;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await f()); }, boost::asio::detached);
    io.run();
    return std::move(*out);
  }

  // A connection whose private key is stored (sealed) with it.
  Uuid save(const std::string& key_file, std::uint16_t port, const std::string& host_line) {
    SshConnection c = connection("", port, host_line);
    c.name = "test server";
    c.auth.v = SshAuthMethod::KeyStored{.key_set = true};
    client_message::SaveSshConnection request{.connection = c, .private_key = read_file(key_file)};
    auto saved = run([&] { return handle_save_ssh_connection(services_, request); });
    EXPECT_TRUE(saved.get<server_message::SshConnectionSaved>()) << debug(saved);
    return c.id;
  }
  ServerMessage connect(const Uuid& id) {
    client_message::ConnectSsh request{.id = id};
    return run([&] { return handle_connect_ssh(services_, request); });
  }

  boost::asio::thread_pool pool_{2};
  SshServices services_;
  std::vector<SshLaunch> launches_;
};

TEST_F(SshdConnect, AStoredKeyThatWorksOpensATerminal) {
  const Uuid id = save(good_key_, keys_->port(), keys_->host_public_key());
  auto reply = connect(id);
  const auto* connected = reply.get<server_message::SshConnected>();
  ASSERT_TRUE(connected) << debug(reply);
  EXPECT_EQ(connected->connection_id, id);
  ASSERT_EQ(launches_.size(), 1u);
  const auto& launch = launches_[0];
  const std::string stored = (services_.data_dir / "ssh-keys" / id.to_string()).string();
  EXPECT_EQ(launch.tag, "ssh-connection:" + id.to_string());
  EXPECT_EQ(launch.name, "test server");
  ASSERT_GE(launch.args.size(), 7u);
  EXPECT_EQ((Args(launch.args.begin(), launch.args.begin() + 7)),
            (Args{"-p", std::to_string(keys_->port()), "-i", stored, "-o", "IdentitiesOnly=yes", "-tt"}));
  EXPECT_EQ(launch.args.back(), user_ + "@127.0.0.1");
  EXPECT_EQ(read_file(stored), read_file(good_key_));

  // The session's own argument list logs in and runs a command (without a terminal here).
  Args args(launch.args.begin(), launch.args.end());
  args.erase(args.begin() + 6);  // "-tt"
  args.insert(args.begin(), {"-o", "BatchMode=yes"});
  args.push_back("echo hi");
  auto ran = platform::run_command_with_timeout("ssh", args, {}, std::chrono::seconds(20));
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, "hi\n") << ran->err;

  client_message::DeleteSshConnection removal{.id = id};
  auto deleted = run([&] { return handle_delete_ssh_connection(services_, removal.id); });
  EXPECT_TRUE(deleted.get<server_message::SshConnectionDeleted>()) << debug(deleted);
  EXPECT_FALSE(fs::exists(stored));
}

TEST_F(SshdConnect, AKeyTheServerRefusesIsReportedWithItsFingerprint) {
  const Uuid id = save(bad_key_, keys_->port(), keys_->host_public_key());
  auto reply = connect(id);
  const auto* failed = reply.get<server_message::SshConnectFailed>();
  ASSERT_TRUE(failed) << debug(reply);
  EXPECT_EQ(failed->reason, SshFailureReason::AuthRejected);
  ASSERT_TRUE(failed->public_key);
  EXPECT_TRUE(read_file(bad_key_ + ".pub").starts_with(*failed->public_key));
  EXPECT_TRUE(failed->fingerprint.value_or("").starts_with("SHA256:"));
  EXPECT_NE(failed->detail.find("Permission denied"), std::string::npos);
  EXPECT_TRUE(launches_.empty());
  // The private key never leaves the node in a reply.
  EXPECT_EQ(debug(reply).find("PRIVATE KEY"), std::string::npos);

  test_support::PortReservation closed;
  const Uuid unreachable = save(good_key_, closed.port(), keys_->host_public_key());
  auto refused = connect(unreachable);
  ASSERT_TRUE(refused.get<server_message::SshConnectFailed>()) << debug(refused);
  EXPECT_EQ(refused.get<server_message::SshConnectFailed>()->reason, SshFailureReason::Unreachable);

  auto missing = connect(Uuid::v4());
  ASSERT_TRUE(missing.get<server_message::SshError>());
  EXPECT_EQ(missing.get<server_message::SshError>()->message, "connection not found");
}

}  // namespace
}  // namespace wendro::daemon::ssh
