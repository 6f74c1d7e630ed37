// The pre-launch probe's reading of ssh's errors, the key helpers, and that a connection the
// rules refuse never starts ssh.

#include "daemon/ssh/ssh_probe.hpp"
#include "util/platform/programs/command_run.hpp"

#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::ssh {
namespace {

using R = SshFailureReason;

// Each text is what ssh prints, often with "\r\n" at its end. A denied key counts as rejected only
// if the caller asks for that check and the server offers neither password nor
// keyboard-interactive, since with those a person could still log in. Other methods, such as
// gssapi-with-mic, do not prevent it. A changed host key is told by its warning banner; "Host key
// verification failed." alone gives no reason.
TEST(SshProbe, ClassifiesRecordedErrors) {
  struct Case {
    std::string err;
    bool check_auth;
    std::optional<R> expected;
  };
  const std::vector<Case> cases = {
      {"ann@127.0.0.1: Permission denied (publickey).\r\n", true, R::AuthRejected},
      {"ann@127.0.0.1: Permission denied (publickey).\r\n", false, std::nullopt},
      {"ann@127.0.0.1: Permission denied (publickey,password).\r\n", true, std::nullopt},
      {"Permission denied (publickey, keyboard-interactive).", true, std::nullopt},
      {"Permission denied (publickey,gssapi-with-mic).", true, R::AuthRejected},
      {"ssh: connect to host 127.0.0.1 port 2223: Connection refused\r\n", false, R::Unreachable},
      {"ssh: Could not resolve hostname nowhere.invalid: Name or service not known\r\n", true, R::Unreachable},
      {"ssh: connect to host 10.255.255.1 port 22: Connection timed out", false, R::Unreachable},
      {"@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
       "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n"
       "Host key verification failed.\r\n",
       true, R::HostKeyChanged},
      {"Host key verification failed.\r\n", true, std::nullopt},
      {"", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_ssh_failure(false, c.err, c.check_auth), c.expected) << c.err;
  // With the first argument true no reason is given, even when the text holds a known error.
  EXPECT_EQ(classify_ssh_failure(true, "Connection refused", true), std::nullopt);
}

// Lines are trimmed, blank ones dropped and the last six kept, so eight lines leave 3 to 8.
TEST(SshProbe, LastLines) {
  EXPECT_EQ(last_lines(" a \n\n b\r\n"), "a\nb");
  EXPECT_EQ(last_lines("1\n2\n3\n4\n5\n6\n7\n8\n"), "3\n4\n5\n6\n7\n8");
  EXPECT_EQ(last_lines(""), "");
}

TEST(SshProbe, KeyHelpers) {
  db::testing::TempDir dir;
  const Uuid id = Uuid::v4();
  SshAuthMethod stored{SshAuthMethod::KeyStored{.key_set = true}};
  // An auth method other than a stored key needs no file, so the result is the empty alternative
  // even though a key text is passed.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(write_stored_ssh_key(dir.path(), id, SshAuthMethod{}, "k")));
  // A stored key that is selected but missing is an error, not a silent run without a key.
  EXPECT_EQ(std::get<Error>(write_stored_ssh_key(dir.path(), id, stored, std::nullopt)).to_string(),
            "stored-key auth selected but no key is saved");
  // A final newline is added only where it is missing, so both texts give the same file. The
  // second round also shows that writing over an existing key works.
  for (std::string text : {"KEY", "KEY\n"}) {
    auto written = write_stored_ssh_key(dir.path(), id, stored, text);
    ASSERT_TRUE(std::holds_alternative<std::string>(written));
    const std::string path = std::get<std::string>(written);
    EXPECT_EQ(path, (dir.path() / "ssh-keys" / id.to_string()).string());
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "KEY\n");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask leaves only the permission bits. OpenSSH refuses a private key that others can
    // read, so 0600 is needed for the key to work at all.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  SshConnection c;
  // The stored path is returned only for a saved key; an agent has none, and a blank key file path
  // counts as absent.
  c.auth.v = SshAuthMethod::Agent{};
  EXPECT_FALSE(ssh_key_path(c, "/stored"));
  c.auth.v = SshAuthMethod::KeyFile{.key_path = " "};
  EXPECT_FALSE(ssh_key_path(c, "/stored"));
  c.auth.v = SshAuthMethod::SavedKey{};
  EXPECT_EQ(ssh_key_path(c, "/stored"), "/stored");

  // The account is returned trimmed. A false first argument, a stored key or a blank name each
  // leave it out.
  EXPECT_EQ(ssh_run_as_user(true, SshAuthMethod{}, "  ann "), "ann");
  EXPECT_FALSE(ssh_run_as_user(false, SshAuthMethod{}, "ann"));
  EXPECT_FALSE(ssh_run_as_user(true, stored, "ann"));
  EXPECT_FALSE(ssh_run_as_user(true, SshAuthMethod{}, "  "));
}

// The fingerprint is the one ssh-keygen prints for the same key.
TEST(SshProbe, PublicKeyAndFingerprintMatchSshKeygen) {
  db::testing::TempDir dir;
  const auto key = (dir.path() / "id").string();
  // The empty passphrase after -N keeps ssh-keygen from asking for one, and -f names the private
  // half; the public half goes to the same path with .pub.
  auto made = platform::run_command_with_timeout("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", key}, {},
                               std::chrono::seconds(10));
  // A machine without ssh-keygen skips the test, since there is nothing to compare with.
  if (!made) GTEST_SKIP() << "ssh-keygen cannot run: " << made.error().to_string();
  auto public_key = read_public_key(key);
  ASSERT_TRUE(public_key);
  EXPECT_TRUE(public_key->starts_with("ssh-ed25519 "));
  EXPECT_EQ(public_key->find(" test"), std::string::npos);  // the comment is dropped
  auto listed = platform::run_command_with_timeout("ssh-keygen", {"-l", "-E", "sha256", "-f", key + ".pub"}, {}, std::chrono::seconds(10));
  ASSERT_TRUE(listed);
  auto fingerprint = ssh_key_fingerprint(*public_key);
  ASSERT_TRUE(fingerprint);
  // The space after the fingerprint makes the whole printed field match; without it a shortened
  // fingerprint would also be found.
  EXPECT_NE(listed->out.find(*fingerprint + " "), std::string::npos) << listed->out << " vs " << *fingerprint;
  // A key type with no data after it has no fingerprint, and neither has data that is not base64.
  EXPECT_FALSE(ssh_key_fingerprint("ssh-ed25519"));
  EXPECT_FALSE(ssh_key_fingerprint("ssh-ed25519 !!!"));

  // A key with a passphrase has no readable public half here.
  auto locked = (dir.path() / "locked").string();
  // Asserted because a key that was never made would also be unreadable, and the check below would
  // then pass for the wrong reason.
  ASSERT_TRUE(platform::run_command_with_timeout("ssh-keygen", {"-q", "-t", "ed25519", "-N", "secret", "-f", locked}, {},
                               std::chrono::seconds(10)));
  EXPECT_FALSE(read_public_key(locked));
}

TEST(SshProbe, TimeLimitKillsTheProgram) {
  // The program would sleep for 30 seconds, so an error after one second can come only from the
  // limit.
  auto ran = platform::run_command_with_timeout("sleep", {"30"}, {}, std::chrono::seconds(1));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().to_string(), "sleep did not finish within 1s");
  // A command that ends with a non-zero status is still a finished run: its output and code 3 are
  // returned, not an error. The variable shows that the given environment reaches the program.
  auto env = platform::run_command_with_timeout("sh", {"-c", "printf %s \"$PROBE_VALUE\"; exit 3"}, {{"PROBE_VALUE", "v"}},
                              std::chrono::seconds(10));
  ASSERT_TRUE(env);
  EXPECT_EQ(env->out, "v");
  EXPECT_EQ(env->status.code, 3);
  // A program that cannot be started is an error, unlike one that runs and then fails.
  EXPECT_FALSE(platform::run_command_with_timeout("no-such-program-here", {}, {}, std::chrono::seconds(1)));
}

// Arguments that try to run a command, read another configuration or pass as the destination
// are refused with the rule's text, and ssh is never started for them: a stand-in `ssh`
// would leave a mark.
TEST(SshProbe, SmuggledArgumentsNeverStartSsh) {
  db::testing::TempDir dir;
  const auto mark = dir.path() / "ssh-ran";
  {
    // The inner block closes the file before it is used; until then the script might be
    // incomplete, and Linux can refuse to run a file still open for writing.
    std::ofstream fake(dir.path() / "ssh");
    fake << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
  }
  ::chmod((dir.path() / "ssh").c_str(), 0755);
  // The full path is handed to the probe, so the script runs in place of an installed ssh without
  // changing PATH.
  const std::string program = (dir.path() / "ssh").string();

  struct Case {
    std::string host;
    std::vector<std::string> extra;
    std::string message;
  };
  const std::string host_rule =
      "the host must not be empty or start with '-', and may only hold letters, digits and .-_:%[]";
  // The rows use separate and joined values, an F inside a group of flags, and a blank or tab
  // within the host. Where two options are refused, the first one is named.
  const std::vector<Case> cases = {
      {"h", {"-o", "ProxyCommand=touch /tmp/pwned"}, "ssh option `ProxyCommand` is not allowed in extra arguments"},
      {"h", {"-oProxyCommand=sh -c id"}, "ssh option `ProxyCommand` is not allowed in extra arguments"},
      {"h", {"-o", "LocalCommand=id", "-o", "PermitLocalCommand=yes"},
       "ssh option `LocalCommand` is not allowed in extra arguments"},
      {"h", {"-F", "/tmp/evil_config"}, "ssh option -F is not allowed in extra arguments"},
      {"h", {"-vF/tmp/evil_config"}, "ssh option -F is not allowed in extra arguments"},
      {"h -oProxyCommand=id", {}, host_rule},
      {"h\t-oProxyCommand=id", {}, host_rule},
      {"-oProxyCommand=id", {}, host_rule},
      {"-F/tmp/evil_config", {}, host_rule},
  };
  for (const auto& c : cases) {
    SshConnection conn;
    conn.host = c.host;
    conn.username = "ann";
    conn.extra_args = c.extra;
    // The refusal is checked three ways: the text of the rule, the probe's failure and the missing
    // mark. The text alone would not show that the probe applies the rule before it starts a
    // program.
    EXPECT_EQ(validate_ssh_connection(conn).value_or("ok"), c.message) << c.host;
    EXPECT_FALSE(run_ssh_probe(conn, std::nullopt, program)) << c.host;
    EXPECT_FALSE(std::filesystem::exists(mark)) << c.host;
  }
  // The stand-in is reached by a valid connection, so its absence above means something.
  SshConnection valid;
  valid.host = "h";
  valid.username = "ann";
  // No stored key is passed and the default auth method is used, so nothing but the rules stands
  // between this connection and the script.
  auto outcome = run_ssh_probe(valid, std::nullopt, program);
  ASSERT_TRUE(outcome);
  // touch has made the mark by the time the probe returns, since the probe waits for the program
  // to end.
  EXPECT_TRUE(std::filesystem::exists(mark));
}

}  // namespace
}  // namespace wendro::daemon::ssh
