#include "daemon/forge/azure_devops/api/az_cli.hpp"

#include <time.h>

#include <cmath>

#include <fmt/format.h>

#include "daemon/forge/core/json_reply.hpp"
#include "daemon/forge/core/reply_headers.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/platform/programs/helper_program.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {
namespace {

// The first line that is not blank, trimmed. A line that carries an access token is never
// quoted: a failed run's text reaches replies and logs.
std::optional<std::string> first_text_line(std::string_view text) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text::trim_space(text.substr(0, nl));
    if (!line.empty() && line.find("accessToken") == std::string_view::npos) return std::string(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

std::optional<std::int64_t> signed_text(std::string_view t) {
  t = text::trim_space(t);
  bool negative = !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  else if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.front() == '+') return std::nullopt;
  auto v = parse_u64_text(t);
  if (!v || *v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return negative ? -static_cast<std::int64_t>(*v) : static_cast<std::int64_t>(*v);
}

std::optional<Timestamp> unix_seconds(std::int64_t s) {
  if (s < -62135596800LL || s > 253402300799LL) return std::nullopt;
  return Timestamp(s, 0);
}

// "YYYY-MM-DD HH:MM:SS[.fraction]" in the node's local time zone; none when the time does not
// name exactly one instant there.
std::optional<Timestamp> local_time(std::string_view t) {
  int y, mo, d, h, mi, s, used = 0;
  std::string text(t);
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6) return std::nullopt;
  if (used != 19) return std::nullopt;
  std::uint32_t nanos = 0;
  std::string_view rest = std::string_view(text).substr(19);
  if (!rest.empty()) {
    if (rest.front() != '.' || rest.size() == 1) return std::nullopt;
    rest.remove_prefix(1);
    std::uint32_t scale = 100000000;
    for (char c : rest) {
      if (c < '0' || c > '9') return std::nullopt;
      nanos += static_cast<std::uint32_t>(c - '0') * scale;
      scale /= 10;
    }
  }
  std::optional<time_t> found;
  for (int dst : {0, 1}) {
    struct tm tm {};
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    tm.tm_isdst = dst;
    time_t at = ::mktime(&tm);
    struct tm back {};
    if (at == static_cast<time_t>(-1) || !::localtime_r(&at, &back)) continue;
    if (back.tm_year != y - 1900 || back.tm_mon != mo - 1 || back.tm_mday != d || back.tm_hour != h || back.tm_min != mi ||
        back.tm_sec != s)
      continue;
    if (found && *found != at) return std::nullopt;  // two instants: an overlap
    found = at;
  }
  if (!found) return std::nullopt;  // no instant: a gap
  return Timestamp(static_cast<std::int64_t>(*found), nanos);
}

std::string exit_words(const platform::ExitStatus& status) {
  if (status.signal != 0) return fmt::format("killed by signal {}", status.signal);
  auto code = static_cast<std::uint32_t>(status.code);
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", status.code);
}

}  // namespace

AzCli find_az_cli() {
  AzCli az;
  if (auto found = platform::find_trusted_program("az")) az.program = *found;
  return az;
}

Result<std::string> run_az(const AzCli& az, const std::optional<std::string>& run_as, const std::vector<std::string>& args) {
  constexpr std::string_view kNotStarted = "failed to run the az CLI on the host node (is it installed?)";
  if (az.program.empty()) return std::unexpected(Error("az was not found on the search path").context(std::string(kNotStarted)));
  platform::HelperRun run{.program = az.program, .args = args, .run_as = run_as, .timeout = az.timeout};
  platform::HelperResult ran = platform::run_helper(run);
  if (ran.failure == platform::HelperFailure::not_started)
    return std::unexpected(std::move(ran.start_error).context(std::string(kNotStarted)));
  if (ran.failure == platform::HelperFailure::timed_out) return fail("the az CLI timed out");
  const platform::RunOutput& out = ran.output;
  if (out.status.success()) {
    if (!text::is_valid_utf8(out.out))
      return std::unexpected(Error("invalid UTF-8").context("az printed output that is not UTF-8"));
    return out.out;
  }
  std::string message;
  if (auto line = first_text_line(text::lossy_utf8(out.err)))
    message = *line;
  else if (auto line2 = first_text_line(text::lossy_utf8(out.out)))
    message = *line2;
  else
    message = exit_words(out.status) + " and printed nothing";
  return fail(first_chars(message, kForgeTextLimit));
}

Result<AzAccessToken> parse_az_access_token(std::string_view text, Timestamp now) {
  auto value = parse_reply_json(text::trim_space(text));
  if (!value) return std::unexpected(std::move(value.error()).context("az account get-access-token printed something that is not JSON"));
  auto token = string_member(*value, "accessToken");
  std::string_view trimmed = token ? text::trim_space(*token) : std::string_view();
  if (trimmed.empty()) return fail("az account get-access-token printed no accessToken");
  std::optional<Timestamp> expiry;
  if (const json::Value* on = value->find("expires_on")) {
    std::optional<std::int64_t> secs;
    if (on->is_unsigned() && on->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX))
      secs = static_cast<std::int64_t>(on->as_unsigned());
    else if (on->is_signed())
      secs = on->as_signed();
    else if (on->is_string())
      secs = signed_text(on->as_string());
    if (secs) expiry = unix_seconds(*secs);
  }
  if (!expiry)
    if (auto local = string_member(*value, "expiresOn")) expiry = local_time(*local);
  if (!expiry) expiry = Timestamp(now.seconds() + 1800, now.nanos());
  return AzAccessToken{std::string(trimmed), *expiry};
}

Result<std::vector<std::string>> parse_az_account_tenants(std::string_view text) {
  auto value = parse_reply_json(text::trim_space(text));
  if (!value) return std::unexpected(std::move(value.error()).context("az account list printed something that is not JSON"));
  if (!value->is_array()) return fail("az account list printed something that is not a list");
  std::vector<std::string> tenants;
  for (const json::Value& item : value->as_array()) {
    auto id = string_member(item, "tenantId");
    if (!id) continue;
    std::string_view t = text::trim_space(*id);
    if (t.empty()) continue;
    bool seen = false;
    for (const auto& have : tenants) seen = seen || text::iequals_ascii(have, t);
    if (!seen) tenants.emplace_back(t);
  }
  return tenants;
}

std::vector<std::string> az_access_token_args(const std::optional<std::string>& tenant) {
  std::vector<std::string> args = {"account", "get-access-token", "--resource", std::string(kAzureDevopsResource),
                                   "--output", "json"};
  if (tenant) {
    args.emplace_back("--tenant");
    args.push_back(*tenant);
  }
  return args;
}

Result<AzAccessToken> fetch_az_access_token(const AzCli& az, const std::optional<std::string>& run_as,
                                            const std::optional<std::string>& tenant,
                                            const std::function<Timestamp()>& clock) {
  auto out = run_az(az, run_as, az_access_token_args(tenant));
  if (!out) return std::unexpected(std::move(out.error()));
  return parse_az_access_token(*out, clock());
}

}  // namespace wendro::forge
