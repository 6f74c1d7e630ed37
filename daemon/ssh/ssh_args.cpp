/*
 * Checks a saved connection against an allow-list and turns a passing one into argument lists for
 * `ssh`. `validate_ssh_connection` walks the username, the host and the extra arguments and hands
 * each option value to the check for its letter; a refusal travels back as the message to show.
 * `ssh_destination_args` runs this validation, so the probe and session builders call it first and
 * assemble their lists only after it passed. `ssh_base_args` on its own validates nothing.
 */
#include "daemon/ssh/ssh_args.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "util/text/ascii.hpp"
#include "util/text/search_fold.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::ssh {
namespace {

constexpr std::string_view kUserChars = ".-_@+\\";
constexpr std::string_view kHostChars = ".-_:%[]";
constexpr std::string_view kJumpChars = ".-_@:[]%";
// Letters that take no value, so several may share one dash. A letter in neither this set nor the
// next is refused, such as `-F`, which would name another configuration file.
constexpr std::string_view kFlagLetters = "46AaCgKkqTtvx";
constexpr std::string_view kValueLetters = "bBcDeiJLlmopR";

// Names accepted after `-o`. ProxyCommand, LocalCommand and Include, which run a command or pull
// in more configuration, are absent and therefore refused; a new entry widens what a saved
// connection can do.
constexpr std::array<std::string_view, 50> kAllowedOptions = {
    "AddressFamily", "BatchMode", "CASignatureAlgorithms", "CertificateFile", "ChallengeResponseAuthentication",
    "CheckHostIP", "Ciphers", "ClearAllForwardings", "Compression", "ConnectTimeout", "ConnectionAttempts",
    "DynamicForward", "EscapeChar", "ExitOnForwardFailure", "ForwardAgent", "GSSAPIAuthentication",
    "GSSAPIDelegateCredentials", "GatewayPorts", "GlobalKnownHostsFile", "HashKnownHosts", "HostKeyAlgorithms",
    "IPQoS", "IdentitiesOnly", "IdentityFile", "KbdInteractiveAuthentication", "KexAlgorithms", "LocalForward",
    "LogLevel", "MACs", "NumberOfPasswordPrompts", "PasswordAuthentication", "Port", "PreferredAuthentications",
    "ProxyJump", "PubkeyAcceptedAlgorithms", "PubkeyAcceptedKeyTypes", "PubkeyAuthentication", "RekeyLimit",
    "RemoteForward", "RequestTTY", "SendEnv", "ServerAliveCountMax", "ServerAliveInterval", "SetEnv",
    "StrictHostKeyChecking", "TCPKeepAlive", "UpdateHostKeys", "User", "UserKnownHostsFile", "VisualHostKey",
};

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Invalid UTF-8 counts as a control character: it cannot be shown or checked.
bool has_control(std::string_view value) {
  for (std::size_t pos = 0; pos < value.size();) {
    auto c = text::next_code_point(value, pos);
    if (!c || is_control(*c)) return true;
  }
  return false;
}

Refusal control_refusal(std::string_view what, std::string_view value) {
  if (has_control(value)) return fmt::format("{} must not contain control characters", what);
  return std::nullopt;
}

bool is_white(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_white(std::string_view s) {
  while (!s.empty() && is_white(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white(s.back())) s.remove_suffix(1);
  return s;
}

// Returns the table's spelling, not the caller's: `check_o_value` then compares exactly, and
// `proxyjump` still reaches the ProxyJump check.
std::optional<std::string_view> allowed_option(std::string_view key) {
  for (auto name : kAllowedOptions)
    if (text::iequals_ascii(name, key)) return name;
  return std::nullopt;
}

Refusal check_o_value(std::string_view v) {
  if (has_control(v)) return std::string("an ssh option must not contain control characters");
  while (!v.empty() && is_white(v.front())) v.remove_prefix(1);
  // The key ends at the first blank or `=`. `Port = 22` gives the key `Port` and the rest ` = 22`;
  // dropping blanks, one `=` and the outer blanks leaves `22`.
  auto end = v.find_first_of(" \t=");
  std::string_view key = v.substr(0, end);
  std::string_view value = end == std::string_view::npos ? std::string_view() : v.substr(end);
  while (!value.empty() && is_white(value.front())) value.remove_prefix(1);
  if (!value.empty() && value.front() == '=') value.remove_prefix(1);
  value = trim_white(value);
  auto name = allowed_option(key);
  if (!name) return fmt::format("ssh option `{}` is not allowed in extra arguments", key);
  if (*name == "User") return check_ssh_token("the User option", value, kUserChars);
  if (*name == "Port") return check_ssh_port(value);
  if (*name == "SendEnv") return check_send_env(value);
  if (*name == "ProxyJump") return check_jump_host_list(value);
  if (*name == "ForwardAgent") return check_option_value_one_of(*name, value, "yes", "no");
  if (*name == "UserKnownHostsFile") return check_option_value_one_of(*name, value, "/dev/null", "none");
  if (*name == "LocalForward" || *name == "RemoteForward" || *name == "DynamicForward") return check_port_forward(value);
  return std::nullopt;
}

Refusal check_option_value(char letter, std::string_view value) {
  switch (letter) {
    case 'D':
    case 'L':
    case 'R': return check_port_forward(value);
    case 'J': return check_jump_host_list(value);
    case 'l': return check_ssh_token("the -l login name", value, kUserChars);
    case 'o': return check_o_value(value);
    case 'p': return check_ssh_port(value);
    default: return control_refusal(fmt::format("the value of -{}", letter), value);
  }
}

bool blank(std::string_view s) { return text::trim_unicode_space(s).empty(); }

}  // namespace

Refusal check_ssh_token(std::string_view what, std::string_view value, std::string_view extra) {
  bool ok = !value.empty() && value.front() != '-';
  for (std::size_t pos = 0; ok && pos < value.size();) {
    auto c = text::next_code_point(value, pos);
    // Extra characters are matched only below 0x80, because the cast to `char` drops the high
    // bits: U+2040 would become 0x40 and pass as `@`. Invalid UTF-8 decodes to none and fails.
    ok = c && (text::is_alphanumeric(*c) || (*c < 0x80 && extra.find(static_cast<char>(*c)) != std::string_view::npos));
  }
  if (ok) return std::nullopt;
  return fmt::format("{} must not be empty or start with '-', and may only hold letters, digits and {}", what, extra);
}

Refusal check_jump_host_list(std::string_view value) {
  if (text::iequals_ascii(value, "none")) return std::nullopt;
  auto refusal = fmt::format("`{}` is not a plain jump host list", value);
  if (value.empty()) return refusal;
  std::size_t start = 0;
  while (true) {
    auto comma = value.find(',', start);
    auto piece = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Each hop is checked alone, so a dash after a comma is caught too, and `a,` is refused for
    // the empty piece behind its comma.
    if (piece.empty() || piece.front() == '-') return refusal;
    for (char c : piece) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         kJumpChars.find(c) != std::string_view::npos;
      if (!plain) return refusal;
    }
    if (comma == std::string_view::npos) return std::nullopt;
    start = comma + 1;
  }
}

Refusal check_ssh_port(std::string_view value) {
  std::string_view digits = value;
  // `from_chars` accepts no plus sign, so one is taken off first: `+22` passes as 22, `++22` fails
  // the digit test.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  unsigned port = 0;
  const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // `ec` reports digits too large for `unsigned`, and the range test leaves 1 to 65535. Leading
  // zeros are accepted: `0022` is 22.
  if (!all_digits || ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
    return fmt::format("`{}` is not a port number", value);
  return std::nullopt;
}

Refusal check_port_forward(std::string_view value) {
  if (blank(value) || value.find('/') != std::string_view::npos)
    return fmt::format("`{}` is not a port forward (socket paths are not allowed)", value);
  return control_refusal("a port forward", value);
}

Refusal check_send_env(std::string_view value) {
  auto refusal = fmt::format("SendEnv may only send LANG, LANGUAGE, LC_*, TERM, COLORTERM and TZ, not `{}`", value);
  std::vector<std::string> words;
  std::string word;
  for (std::size_t pos = 0; pos < value.size();) {
    const std::size_t at = pos;
    auto c = text::next_code_point(value, pos);
    if (c && text::is_unicode_space(*c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(value.substr(at, pos - at));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (words.empty()) return refusal;
  for (const auto& w : words) {
    if (w == "LANG" || w == "LANGUAGE" || w == "TERM" || w == "COLORTERM" || w == "TZ") continue;
    // The tail after `LC_` may hold capitals, `*` and `_`: `LC_ALL` and `LC_*` pass, `LC_all` does
    // not. One bad word refuses the whole list.
    if (w.starts_with("LC_") && w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ*_", 3) == std::string::npos) continue;
    return refusal;
  }
  return std::nullopt;
}

Refusal check_option_value_one_of(std::string_view option, std::string_view value, std::string_view first,
                                  std::string_view second) {
  if (text::iequals_ascii(value, first) || text::iequals_ascii(value, second)) return std::nullopt;
  return fmt::format("{} may only be {} or {}", option, first, second);
}

Refusal validate_ssh_connection(const SshConnection& c) {
  if (auto r = check_ssh_token("the username", c.username, kUserChars)) return r;
  if (auto r = check_ssh_token("the host", c.host, kHostChars)) return r;
  const auto& args = c.extra_args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (has_control(a)) return std::string("an extra ssh argument must not contain control characters");
    // ssh would read a bare word as the host or the remote command, and `--` would end its options
    // early. A lone `-` fails on its length.
    if (a.size() < 2 || a.front() != '-' || a.starts_with("--"))
      return fmt::format("extra ssh argument `{}` is not an option; only options are allowed there", a);
    // Reads a cluster the way ssh does: in `-Cp2222` the `C` is a flag and `p` takes the rest,
    // `2222`, as its value.
    for (std::size_t k = 1; k < a.size(); ++k) {
      const char letter = a[k];
      if (kFlagLetters.find(letter) != std::string_view::npos) continue;
      if (kValueLetters.find(letter) == std::string_view::npos) {
        // Show the whole character, not one byte of it.
        std::size_t pos = k;
        (void)text::next_code_point(a, pos);
        return fmt::format("ssh option -{} is not allowed in extra arguments", a.substr(k, pos - k));
      }
      std::string_view value;
      if (k + 1 < a.size()) {
        value = std::string_view(a).substr(k + 1);
      } else if (i + 1 < args.size()) {
        // Advancing `i` uses up the next argument as the value, so the outer loop does not test it
        // as an option: `-p` and `2222` form one pair.
        value = args[++i];
      } else {
        return fmt::format("ssh option -{} needs a value", letter);
      }
      if (auto r = check_option_value(letter, value)) return r;
      break;
    }
  }
  return std::nullopt;
}

Args ssh_base_args(const SshConnection& c, const std::optional<std::string>& stored_key_path) {
  Args args{"-p", std::to_string(c.port)};
  if (const auto* file = std::get_if<SshAuthMethod::KeyFile>(&c.auth.v)) {
    if (!blank(file->key_path)) args.insert(args.end(), {"-i", file->key_path});
  } else if (std::holds_alternative<SshAuthMethod::KeyStored>(c.auth.v) ||
             std::holds_alternative<SshAuthMethod::SavedKey>(c.auth.v)) {
    // Without IdentitiesOnly ssh would also offer the keys an agent holds, and the server may end
    // the login before the right one is tried.
    if (stored_key_path) args.insert(args.end(), {"-i", *stored_key_path, "-o", "IdentitiesOnly=yes"});
  }
  return args;
}

std::variant<Args, std::string> ssh_destination_args(const SshConnection& c) {
  if (auto refusal = validate_ssh_connection(c)) return *refusal;
  // ssh keeps the first value it gets for an option, so this stands ahead of the extra arguments.
  // The `--` after them ends the options, and what follows is taken as the destination.
  Args args{"-o", "PermitLocalCommand=no"};
  args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
  args.push_back("--");
  args.push_back(c.username + "@" + c.host);
  return args;
}

std::variant<Args, std::string> ssh_probe_args(const SshConnection& c, const std::optional<std::string>& stored_key_path) {
  auto tail = ssh_destination_args(c);
  if (auto* refusal = std::get_if<std::string>(&tail)) return *refusal;
  Args args = ssh_base_args(c, stored_key_path);
  // Placed ahead of the extra arguments so that these values win over a repeated setting there.
  // Batch mode makes ssh fail instead of waiting for a typed password, and `exit 0` turns a
  // successful login into exit status 0.
  args.insert(args.end(), {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10"});
  auto& rest = std::get<Args>(tail);
  args.insert(args.end(), rest.begin(), rest.end());
  args.push_back("exit 0");
  return args;
}

std::variant<Args, std::string> ssh_session_args(const SshConnection& c,
                                                 const std::optional<std::string>& stored_key_path) {
  auto tail = ssh_destination_args(c);
  if (auto* refusal = std::get_if<std::string>(&tail)) return *refusal;
  Args args = ssh_base_args(c, stored_key_path);
  args.push_back("-tt");
  auto& rest = std::get<Args>(tail);
  args.insert(args.end(), rest.begin(), rest.end());
  // The remote shell parses this text, hence the quoting of the folder. `&&` opens the login shell
  // only once `cd` succeeded, and an unset or empty `SHELL` falls back to `sh`. Without a folder
  // ssh opens the login shell itself.
  if (c.remote_dir && !blank(*c.remote_dir))
    args.push_back("cd " + posix_single_quoted(*c.remote_dir) + " && exec \"${SHELL:-sh}\" -l");
  return args;
}

// Within single quotes a POSIX shell gives meaning only to the closing quote. `it's` becomes
// `'it'\''s'`: close, an escaped quote, open again. An empty text gives `''`, which is still one
// word.
std::string posix_single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace wendro::daemon::ssh
