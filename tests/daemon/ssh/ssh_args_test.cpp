// What a saved connection may hand to ssh, and the argument lists built from it.

#include "daemon/ssh/ssh_args.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::ssh {
namespace {

// Checks which user names, hosts and extra arguments a saved connection may carry, and the exact
// argument lists made from an accepted one. The helper returns a valid connection, and the tests
// replace single parts of it, so a refusal belongs to the part that changed. Validation gives an
// error text or nothing, and building a list gives either the arguments or that same text. The
// lists are compared whole because ssh gives meaning to the order of its arguments.
SshConnection connection(std::vector<std::string> extra = {}) {
  SshConnection c;
  c.host = "example.org";
  c.username = "ann";
  c.port = 2222;
  c.extra_args = std::move(extra);
  return c;
}

// No error text means the connection is accepted, shown as "ok" so that both results fit in one
// table column.
std::string outcome(const SshConnection& c) { return validate_ssh_connection(c).value_or("ok"); }

// The whole message is compared, so a change to the allowed characters has to be made in the
// rule's text and here together.
constexpr std::string_view kUserRule =
    "the username must not be empty or start with '-', and may only hold letters, digits and .-_@+\\";
constexpr std::string_view kHostRule =
    "the host must not be empty or start with '-', and may only hold letters, digits and .-_:%[]";

// A leading '-' is refused because ssh would take the name for an option. Bytes above ASCII pass,
// as in the UTF-8 spelling of an umlaut, though the message speaks only of letters. Brackets,
// colons and % are needed for an IPv6 address with a zone, such as [fe80::1%eth0].
TEST(SshArgs, UserAndHost) {
  struct Case {
    std::string user, host, expected;
  };
  const std::vector<Case> cases = {
      {"-oProxyCommand=x", "h", std::string(kUserRule)},
      {"", "h", std::string(kUserRule)},
      {"ann smith", "h", std::string(kUserRule)},
      {"CORP\\ann", "h", "ok"},
      {"ann@corp.example", "h", "ok"},
      {"j\xc3\xb6rg", "h", "ok"},
      {"ann", "[fe80::1%eth0]", "ok"},
      {"ann", "host/evil", std::string(kHostRule)},
      {"ann", "-oProxyCommand=touch /tmp/x", std::string(kHostRule)},
      {"ann", "host -oProxyCommand=x", std::string(kHostRule)},
      {"ann", "host\n-F/etc/x", std::string(kHostRule)},
      {"ann", "", std::string(kHostRule)},
  };
  for (const auto& c : cases) {
    auto conn = connection();
    conn.username = c.user;
    conn.host = c.host;
    EXPECT_EQ(outcome(conn), c.expected) << c.user << " @ " << c.host;
  }
}

// Short options may be joined: "-4Cq" is three flags, while "-vF" is refused for the F after the
// v. A value may be joined or separate, as in "-p0" and "-p" "22". Option names after -o are
// matched without case and may be followed by '=' or a blank, and a refusal repeats the name as it
// was typed.
TEST(SshArgs, ExtraArguments) {
  using V = std::vector<std::string>;
  // A setting given through -o meets the same rule as its short form: User like -l, LocalForward
  // like -L and ProxyJump like -J. A jump list is split at its commas and each host is checked, so
  // the empty middle of "a,,b" refuses the whole list. Ports end at 65535. The last row shows that
  // checking goes on after an accepted option and its value.
  const std::vector<std::pair<V, std::string>> cases = {
      {{"--"}, "extra ssh argument `--` is not an option; only options are allowed there"},
      {{"-"}, "extra ssh argument `-` is not an option; only options are allowed there"},
      {{"word"}, "extra ssh argument `word` is not an option; only options are allowed there"},
      {{"--help"}, "extra ssh argument `--help` is not an option; only options are allowed there"},
      {{"-F", "/tmp/config"}, "ssh option -F is not allowed in extra arguments"},
      {{"-E"}, "ssh option -E is not allowed in extra arguments"},
      {{"-W", "h:22"}, "ssh option -W is not allowed in extra arguments"},
      {{"-N"}, "ssh option -N is not allowed in extra arguments"},
      {{"-G"}, "ssh option -G is not allowed in extra arguments"},
      {{"-y"}, "ssh option -y is not allowed in extra arguments"},
      {{"-vF", "x"}, "ssh option -F is not allowed in extra arguments"},
      {{"-4Cq"}, "ok"},
      {{"-p"}, "ssh option -p needs a value"},
      {{"-p", "22"}, "ok"},
      {{"-p0"}, "`0` is not a port number"},
      {{"-p+22"}, "ok"},
      {{"-p", "65536"}, "`65536` is not a port number"},
      {{"-o", "ProxyCommand=touch /tmp/x"}, "ssh option `ProxyCommand` is not allowed in extra arguments"},
      {{"-oLocalCommand=id"}, "ssh option `LocalCommand` is not allowed in extra arguments"},
      {{"-o", "permitlocalcommand yes"}, "ssh option `permitlocalcommand` is not allowed in extra arguments"},
      {{"-o", "Include /etc/x"}, "ssh option `Include` is not allowed in extra arguments"},
      {{"-o", "=x"}, "ssh option `` is not allowed in extra arguments"},
      {{"-o", "stricthostkeychecking no"}, "ok"},
      {{"-o", "  ConnectTimeout = 5 "}, "ok"},
      {{"-o", "ForwardAgent=YES"}, "ok"},
      {{"-o", "forwardagent maybe"}, "ForwardAgent may only be yes or no"},
      {{"-o", "UserKnownHostsFile=/tmp/k"}, "UserKnownHostsFile may only be /dev/null or none"},
      {{"-o", "User=-x"}, "the User option must not be empty or start with '-', and may only hold letters, digits and .-_@+\\"},
      {{"-l", "bob smith"}, "the -l login name must not be empty or start with '-', and may only hold letters, digits and .-_@+\\"},
      {{"-L", "/tmp/sock:localhost:80"}, "`/tmp/sock:localhost:80` is not a port forward (socket paths are not allowed)"},
      {{"-L", "8080:localhost:80"}, "ok"},
      {{"-o", "LocalForward 8080 /run/x"}, "`8080 /run/x` is not a port forward (socket paths are not allowed)"},
      {{"-J", "none"}, "ok"},
      {{"-J", "NONE"}, "ok"},
      {{"-J", "a@jump1:22,jump2"}, "ok"},
      {{"-J", "a,,b"}, "`a,,b` is not a plain jump host list"},
      {{"-J", "a,-oProxyCommand=x"}, "`a,-oProxyCommand=x` is not a plain jump host list"},
      {{"-o", "ProxyJump=a b"}, "`a b` is not a plain jump host list"},
      {{"-o", "SendEnv LANG LC_*"}, "ok"},
      {{"-o", "SendEnv PATH"}, "SendEnv may only send LANG, LANGUAGE, LC_*, TERM, COLORTERM and TZ, not `PATH`"},
      {{"-o\tUser=x"}, "an extra ssh argument must not contain control characters"},
      {{"-i", "key\x7f"}, "the value of -i must not contain control characters"},
      {{"-p", "22", "-F", "x"}, "ssh option -F is not allowed in extra arguments"},
  };
  for (const auto& [extra, expected] : cases) {
    std::string shown;
    // The brackets show where one argument ends, so a joined value and a separate one look
    // different in a failure message.
    for (const auto& a : extra) shown += "[" + a + "]";
    EXPECT_EQ(outcome(connection(extra)), expected) << shown;
  }
}

TEST(SshArgs, ProbeAndSessionLists) {
  // The extra timeout differs from the probe's own, so the list below shows where each of them
  // stands.
  auto c = connection({"-o", "ConnectTimeout=3"});
  c.auth.v = SshAuthMethod::KeyStored{.key_set = true};
  const std::optional<std::string> stored = "/data/ssh-keys/k";
  // ssh keeps the first value it gets for an option, so the probe's ConnectTimeout=10 and
  // PermitLocalCommand=no must come before the extra arguments, and the extra 3 has no effect. The
  // "--" ends the options, so what follows is read as the destination and then the command.
  // BatchMode keeps ssh from asking for a password, which would leave a probe waiting.
  EXPECT_EQ(std::get<Args>(ssh_probe_args(c, stored)),
            (Args{"-p", "2222", "-i", "/data/ssh-keys/k", "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o",
                  "ConnectTimeout=10", "-o", "PermitLocalCommand=no", "-o", "ConnectTimeout=3", "--",
                  "ann@example.org", "exit 0"}));
  // The apostrophe tests the quoting: inside single quotes the shell has no escape, so the quote
  // is closed, an escaped apostrophe is added and the quote is opened again.
  c.remote_dir = "/srv/it's here";
  c.auth.v = SshAuthMethod::KeyFile{.key_path = "/home/ann/.ssh/id"};
  // A key file of the user's own is used even though a stored path is passed in, and
  // IdentitiesOnly is not added for it. The -tt asks for a terminal even with a remote command,
  // and exec replaces the remote shell with a login shell in the chosen directory.
  EXPECT_EQ(std::get<Args>(ssh_session_args(c, stored)),
            (Args{"-p", "2222", "-i", "/home/ann/.ssh/id", "-tt", "-o", "PermitLocalCommand=no", "-o",
                  "ConnectTimeout=3", "--", "ann@example.org",
                  "cd '/srv/it'\\''s here' && exec \"${SHELL:-sh}\" -l"}));
  c.auth.v = SshAuthMethod::KeyFile{.key_path = "  "};
  c.remote_dir = " ";
  // A key path of blanks gives no -i and a directory of blanks gives no remote command, so the
  // list ends at the destination and ssh starts the usual login shell.
  EXPECT_EQ(std::get<Args>(ssh_session_args(c, std::nullopt)),
            (Args{"-p", "2222", "-tt", "-o", "PermitLocalCommand=no", "-o", "ConnectTimeout=3", "--", "ann@example.org"}));
  c.auth.v = SshAuthMethod::SavedKey{};
  // A saved key without a path to it adds no -i, leaving only the port.
  EXPECT_EQ(ssh_base_args(c, std::nullopt), (Args{"-p", "2222"}));
  c.extra_args = {"-F", "x"};
  // The extra arguments are checked before a list is built, so the result holds the refusal text
  // and no arguments.
  EXPECT_EQ(std::get<std::string>(ssh_probe_args(c, stored)), "ssh option -F is not allowed in extra arguments");
}

}  // namespace
}  // namespace wendro::daemon::ssh
