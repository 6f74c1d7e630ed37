/*
 * Turns a pairing subcommand into one request, sends it over the connection and prints the
 * matching reply. run_pairing_command picks both the request and the reply kind to wait for; a
 * custom password is read and checked before anything is sent. The describe functions turn the
 * returned status into text from a single now, so the times in one output agree. Input goes
 * through PasswordSource, which lets the reading logic run without a real terminal.
 */
#include "client/commands/access/pairing_commands.hpp"

#include <termios.h>
#include <unistd.h>

#include <ctime>
#include <iostream>

#include <fmt/format.h>

#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "util/pairing/pairing_secret.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

std::string reuse_label(const PairingStatus& s) { return s.single_use ? "single use" : "reusable"; }

std::int64_t now_ms() { return Timestamp::now().unix_ms(); }

// getline already removes the newline, so for its lines this takes off the carriage return of CRLF
// input.
std::string strip_line_end(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// One line of standard input with the terminal's echo off while it is typed.
std::optional<std::string> read_password() {
  termios old{};
  // tcgetattr fails when standard input is no terminal; the settings are then left alone and the
  // line is read as is.
  const bool tty = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    // Only ECHO is cleared, and on a copy, so old can restore the exact settings. TCSAFLUSH also
    // discards input typed before the switch.
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  // Restored before the result is looked at, so a failed read does not leave the terminal silent.
  if (tty) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  if (!got) return std::nullopt;
  return line;
}

// The lifetime the parser gave: "never" or seconds.
std::optional<std::uint64_t> expires_of(const cli::Matches& c) {
  auto text = c.one("expires").value_or("never");
  if (text == "never") return std::nullopt;
  // stoull throws on text that is not a number, so this counts on the parser having already
  // reduced the lifetime to plain seconds.
  return std::stoull(text);
}

}  // namespace

bool is_pairing_command(const cli::Matches& c) { return c.is({"pairing"}); }

// Division drops the remainder: 119 minutes 59 seconds gives 119 minutes, two hours gives 2 hours,
// 47 hours 59 minutes gives 47 hours and 48 hours gives 2 days. Negative spans fall into the first
// case.
std::string humanize_duration_ms(std::int64_t ms) {
  constexpr std::int64_t minute = 60'000, hour = 60 * minute, day = 24 * hour;
  if (ms < minute) return "less than a minute";
  auto unit = [](std::int64_t n, const char* word) { return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s"); };
  if (ms < 2 * hour) return unit(ms / minute, "minute");
  if (ms >= 48 * hour) return unit(ms / day, "day");
  return unit(ms / hour, "hour");
}

std::string format_local_time_ms(std::int64_t ms) {
  // Rounds down for times before 1970, where division alone rounds toward zero: -1500 ms gives -1
  // - 1 = -2 seconds, and -2000 ms stays at -2.
  std::int64_t secs = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!::localtime_r(&t, &tm) || tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0) return fmt::format("unix ms {}", ms);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

std::string describe_pairing_status(const PairingStatus& s, std::int64_t now) {
  switch (s.state) {
    case PairingState::None: return "No pairing code set.";
    case PairingState::Active: {
      const std::string kind = s.kind == PairingKind::Custom ? "custom password" : "generated code";
      const std::string expiry =
          s.expires_at ? fmt::format("in {} ({})", humanize_duration_ms(*s.expires_at - now), format_local_time_ms(*s.expires_at))
                       : std::string("never");
      return fmt::format("Active - {}, {}, expires {}.", kind, reuse_label(s), expiry);
    }
    case PairingState::Weak:
      return "Disabled: the old user secret was shorter than 16 characters. Run wendro pairing generate or wendro pairing "
             "set.";
    case PairingState::Expired:
      // The span is now minus the expiry, the reverse of the active case, so it comes out positive
      // for a time in the past.
      return s.expires_at ? fmt::format("Expired {} ago. Generate a new code.", humanize_duration_ms(now - *s.expires_at))
                          : std::string("Expired. Generate a new code.");
    case PairingState::Locked:
      return s.locked_until ? fmt::format("Locked after repeated wrong codes until {}. Generating a new code unlocks it.",
                                          format_local_time_ms(*s.locked_until))
                            : std::string("Locked after repeated wrong codes. Generating a new code unlocks it.");
  }
  return "";
}

std::string describe_pairing_expiry(const PairingStatus& s, std::int64_t now) {
  if (!s.expires_at) return fmt::format("never ({})", reuse_label(s));
  return fmt::format("{} (in {}, {})", format_local_time_ms(*s.expires_at), humanize_duration_ms(*s.expires_at - now),
                     reuse_label(s));
}

PasswordSource process_password_source() {
  PasswordSource source;
  source.terminal = ::isatty(STDIN_FILENO) == 1;
  // Copied so the lambda holds its own bool and not a reference to the local source.
  const bool terminal = source.terminal;
  source.read_line = [terminal](const std::string& prompt) -> std::optional<std::string> {
    if (!terminal) {
      std::string line;
      if (!std::getline(std::cin, line)) return std::nullopt;
      return line;
    }
    // The prompt goes to standard error, keeping standard output for the command's result. The
    // newline after reading stands in for the Enter that was not echoed.
    std::cerr << prompt << std::flush;
    auto line = read_password();
    std::cerr << "\n" << std::flush;
    return line;
  };
  return source;
}

Result<std::string> read_pairing_password(const PasswordSource& source) {
  // Piped input gets an empty prompt here and no repeat question below.
  auto first = source.read_line(source.terminal ? "Pairing password (at least 16 characters): " : "");
  if (!first)
    return fail(source.terminal ? "reading the password" : "reading the pairing password from stdin");
  const std::string typed = strip_line_end(*first);
  auto checked = pairing::validate_pairing_password(typed);
  if (!checked) return std::unexpected(std::move(checked.error()).context("Use at least 16 characters."));
  if (source.terminal) {
    auto again = source.read_line("Repeat the password: ");
    if (!again) return fail("reading the password");
    if (strip_line_end(*again) != typed) return fail("the passwords do not match");
  }
  return checked;
}

Task<Result<void>> run_pairing_command(const cli::Matches& c, DaemonConnection& conn, const Console& console,
                                       PasswordSource password) {
  const std::string sub = c.path.size() > 1 ? c.path[1] : "";
  ClientMessage request;
  ServerMessageKind expected = ServerMessageKind::PairingSecretSet;
  if (sub == "status") {
    request = ClientMessage::of(ClientMessageKind::GetClusterConfig);
    expected = ServerMessageKind::ClusterConfig;
  } else if (sub == "generate") {
    // The defaults are opposite: a generated code is single use unless the reusable flag is given,
    // while a custom password is reusable unless single_use is given.
    request = ClientMessage::make(
        cm::SetPairingSecret{PairingSecretRequest{PairingSecretRequest::Generate{expires_of(c), !c.flag("reusable")}}});
  } else if (sub == "set") {
    auto secret = read_pairing_password(password);
    if (!secret) co_return std::unexpected(std::move(secret.error()));
    request = ClientMessage::make(cm::SetPairingSecret{
        PairingSecretRequest{PairingSecretRequest::Custom{std::move(*secret), expires_of(c), c.flag("single_use")}}});
  } else if (sub == "clear") {
    request = ClientMessage::make(cm::SetPairingSecret{PairingSecretRequest{PairingSecretRequest::Clear{}}});
  } else {
    co_return sub.empty() ? fail("a subcommand is required but one was not provided")
                          : failf("the subcommand '{}' wasn't recognized", sub);
  }
  if (auto sent = co_await conn.send(std::move(request)); !sent) co_return sent;
  DaemonConnection::Accepts accepts = accept_kind(expected);
  auto reply = co_await conn.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A refusal by the node arrives as an ordinary message, so it is not covered by the test of
  // reply above.
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  const std::int64_t now = now_ms();
  if (const auto* config = reply->get<sm::ClusterConfig>()) {
    console.print(describe_pairing_status(config->pairing, now) + "\n");
    co_return Result<void>{};
  }
  // Dereferenced untested: this relies on recv_response returning only the accepted kind or an
  // Error.
  const auto& set = *reply->get<sm::PairingSecretSet>();
  std::string out;
  if (sub == "clear") {
    out = "Pairing code cleared.\n";
  } else if (sub == "generate") {
    // The same reply kind also answers set and clear, so the code is optional in it; for generate
    // its absence is an error.
    if (!set.code) co_return fail("the node generated a pairing code but did not return it");
    out = fmt::format("Pairing code: {}\n", *set.code);
    if (set.link) out += fmt::format("Pairing link: {}\n", *set.link);
    out += fmt::format("Expires: {}\nWhoever uses this code gets full control of this node and the cluster.\n",
                       describe_pairing_expiry(set.status, now));
  } else {
    out = "Pairing password set.\n";
    if (set.link) out += fmt::format("Pairing link: {}\n", *set.link);
    out += describe_pairing_status(set.status, now) + "\n";
  }
  console.print(out);
  co_return Result<void>{};
}

}  // namespace wendro::client
