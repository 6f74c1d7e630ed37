#include "daemon/core/process_modes.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "util/env_legacy.hpp"
#include "util/version.hpp"

namespace wendro::daemon {

void mirror_env_prefixes() { reconcile_legacy_env(); }

std::optional<Result<PtyHoldArgs>> parse_pty_hold_args(ArgList args) {
  if (args.empty() || args[0] != "pty-hold") return std::nullopt;
  std::optional<std::string> endpoint;
  std::optional<Uuid> session;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--session") {
      if (i + 1 >= args.size()) return fail("--session requires a value");
      auto id = Uuid::parse(args[++i]);
      if (!id) return fail("--session is not a uuid");
      session = *id;
    } else if (a == "--endpoint") {
      if (i + 1 >= args.size()) return fail("--endpoint requires a value");
      endpoint = args[++i];
    } else {
      return fail("unknown pty-hold argument " + a);
    }
  }
  if (!session) return fail("pty-hold needs --session");
  if (!endpoint) return fail("pty-hold needs --endpoint");
  return PtyHoldArgs{*endpoint, *session};
}

std::optional<Result<void>> member_file_worker_mode(ArgList args, const ModeRunners& runners) {
  if (args.empty() || args[0] != "fs-worker") return std::nullopt;
  if (!runners.fs_worker) return failf("fs-worker: this mode is not available in this build");
  return runners.fs_worker();
}

namespace {

// A signed 32-bit decimal: an optional sign and digits only, with the usual integer errors.
Result<std::int32_t> parse_i32(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail("invalid digit found in string");
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    value = value * 10 + (c - '0');
    if (value > 2147483648LL) break;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return fail("number too large to fit in target type");
  if (value < -2147483648LL) return fail("number too small to fit in target type");
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<Result<VoiceWorkerArgs>> parse_voice_worker_args(ArgList args) {
  if (args.empty() || args[0] != "voice-worker") return std::nullopt;
  return parse_worker_args(args.subspan(1));
}

Result<VoiceWorkerArgs> parse_worker_args(ArgList args) {
  std::optional<std::string> dir;
  std::optional<std::int32_t> threads;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--dir") {
      if (i + 1 >= args.size()) {
        dir.reset();  // a trailing "--dir" leaves the folder unset
        break;
      }
      dir = args[++i];
    } else if (a == "--threads") {
      if (i + 1 >= args.size()) return fail("--threads needs a value");
      auto n = parse_i32(args[++i]);
      if (!n) return std::unexpected(n.error());
      threads = *n;
    } else {
      return failf("unknown voice-worker argument {}", a);
    }
  }
  if (!dir) return fail("voice-worker needs --dir");
  return VoiceWorkerArgs{*dir, threads};
}

InfoRequest find_info_request(ArgList args) {
  for (const auto& a : args) {
    if (a == "-V" || a == "--version") return InfoRequest::version;
    if (a == "-h" || a == "--help") return InfoRequest::help;
  }
  return InfoRequest::none;
}

std::string version_line() { return fmt::format("wendrod {}", kVersion); }

std::string usage_text() {
  return fmt::format(
      "wendrod {} - Wendro daemon\n"
      "\n"
      "Usage:\n"
      "  wendrod [--config <path>]   Run the daemon (stops any running instance)\n"
      "  wendrod migrate-layout ...  Migrate the legacy install layout\n"
      "  wendrod --version           Print version\n"
      "  wendrod --help              Print this help",
      kVersion);
}

}  // namespace wendro::daemon
