/*
 * Keeps the process-wide version table current: it runs each agent program with `--version`, asks
 * the npm registry for the newest release and stores both answers. refresh_agent_cli_versions
 * drives a pass: select_release_checks picks the due rows, check_agent_cli does the slow work on
 * threads that do not hold the table's mutex, and the results are then written back under one
 * lock. A failed probe or lookup travels as text inside its result, so the other programs' answers
 * are still stored.
 */
#include "daemon/agent/programs/cli_checks.hpp"

#include <filesystem>
#include <thread>

#include "daemon/core/run_as_helper.hpp"
#include "util/http/body_sink.hpp"
#include "util/http/http_client.hpp"
#include "util/json/parser.hpp"
#include "util/log/log.hpp"
#include "util/platform/process/process.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using log::kv;
using session::CliVersion;

const log::Log& version_log() {
  static const log::Log log("wendro_daemon::agent_cli_version");
  return log;
}

std::string_view variant_name(AgentProvider provider) {
  switch (provider) {
    case AgentProvider::Claude: return "Claude";
    case AgentProvider::Codex: return "Codex";
    case AgentProvider::OpenCode: return "OpenCode";
    case AgentProvider::OpenRouter: return "OpenRouter";
  }
  return "Claude";
}

std::string lossy(std::string_view bytes) {
  std::string out;
  text::append_lossy_utf8(out, bytes, false);
  return out;
}

// Runs the program and sorts the outcome into installed, not installed or failed. The default
// InstalledCli means not installed, so that case carries no error text.
InstalledCli probe_installed(const std::string& program, const AgentCliCheckContext& c) {
  std::error_code ec;
  // A process cannot start in a folder that does not exist, so a missing or empty working folder
  // is replaced by the temporary one.
  const std::string folder = fs::is_directory(c.working_dir, ec) ? c.working_dir : fs::temp_directory_path(ec).string();
  std::string prog = program;
  std::vector<std::string> args{"--version"};
  // Covers failures that have no exit code to judge by. Text that reads as a missing command turns
  // into "not installed" instead of an error.
  auto failed = [](std::string text) {
    if (session::is_command_not_found(std::nullopt, text)) return InstalledCli{};
    return InstalledCli{.kind = InstalledCli::Kind::failed, .error = std::move(text)};
  };
  // The helper's command replaces prog and args, while `program` stays as it was, so the messages
  // below name the agent program and not the helper.
  if (c.run_as_user) {
    auto wrapped = build_run_as_helper_command(*c.run_as_user, prog, args, folder);
    if (!wrapped) return failed(wrapped.error().to_string());
    prog = wrapped->program.string();
    args = std::move(wrapped->args);
  }
  platform::Environment env = platform::Environment::inherited();
  env.unset = {"CLAUDECODE"};
  for (const auto& [name, value] : c.env) env.add(name, value);
  auto ran = platform::run({.program = prog, .args = std::move(args), .working_dir = folder, .env = std::move(env)}, {},
                           std::chrono::duration_cast<std::chrono::milliseconds>(kCliProbeLimit));
  if (!ran) return failed(ran.error().to_string());
  if (ran->timed_out)
    return failed(fmt::format("`{} --version` did not finish within {} s", program, kCliProbeLimit.count()));
  // The version or the error may be on either stream. Standard output comes first, so its lines
  // are preferred when one is quoted below.
  const std::string joined = lossy(ran->out) + "\n" + lossy(ran->err);
  // A successful exit without a readable version falls through, and can end as a failure that
  // reads "exit code: 0".
  if (ran->status.success()) {
    if (auto version = session::parse_cli_version_output(joined))
      return InstalledCli{.kind = InstalledCli::Kind::installed, .version = *version};
  }
  // A process ended by a signal has no exit code of its own, so none is passed on and only the
  // text is judged.
  const std::optional<int> code = ran->status.signal == 0 ? std::optional<int>(ran->status.code) : std::nullopt;
  if (session::is_command_not_found(code, joined)) return InstalledCli{};
  std::string first = "no output";
  // Finds the first line that is not blank: "\n  \nbad flag\n" gives "bad flag", and output of
  // blank lines alone keeps "no output".
  for (std::string_view rest = joined; !rest.empty();) {
    const auto nl = rest.find('\n');
    const auto line = text::trim_space(rest.substr(0, nl));
    if (!line.empty()) {
      first = std::string(line);
      break;
    }
    // The last line needs its own case: npos + 1 wraps to 0, which would restart at the same line
    // and never end.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  const std::string status = ran->status.signal == 0 ? fmt::format("exit code: {}", ran->status.code) : ran->status.describe();
  return InstalledCli{.kind = InstalledCli::Kind::failed, .error = fmt::format("`{} --version` ({}): {}", program, status, first)};
}

// Answers with the version or with the text of what went wrong, and never with ReleaseNotChecked,
// so a lookup that was made always updates the table.
ReleaseLookup lookup_release(const AgentCliCheckContext& c, const session::KnownAgentCli& row) {
  auto config = http::build_http_client();
  config.timeout = std::chrono::seconds(20);
  const http::HttpClient client(std::move(config));
  std::string base = c.registry;
  while (!base.empty() && base.back() == '/') base.pop_back();
  http::BodySink sink(1u << 20, "the answer is larger than 1 MiB");
  auto sent = client.get({.url = base + "/-/package/" + std::string(row.package) + "/dist-tags"}, sink);
  if (!sent) return fmt::format("npm registry unreachable: {}", sent.error().error.to_string());
  if (sink.status < 200 || sink.status > 299) return fmt::format("npm registry answered {}", http::status_text(sink.status));
  auto tags = json::parse(sink.body);
  if (!tags) return fmt::format("npm registry sent unreadable JSON: {}", json::describe(sink.body, tags.error()));
  // The answer maps tag names to versions. A missing tag, a value that is not a string and an
  // unreadable version all end in the message below.
  if (const auto* tag = tags->is_object() ? tags->find(row.dist_tag) : nullptr; tag && tag->is_string()) {
    if (auto version = session::parse_cli_version_output(tag->as_string())) return *version;
  }
  return fmt::format("npm has no `{}` release of {}", row.dist_tag, row.package);
}

// The first path given for the provider; empty when none is.
std::string program_of(const std::vector<std::pair<AgentProvider, std::string>>& programs, AgentProvider provider) {
  for (const auto& [p, program] : programs)
    if (p == provider) return program;
  return {};
}

}  // namespace

AgentCliCheck check_agent_cli(const std::string& program, const AgentCliCheckContext& context,
                              const session::KnownAgentCli& row, bool run, bool lookup) {
  // A row's kind is the number of its AgentProvider; the table uses the same number as its key.
  AgentCliCheck check{.provider = static_cast<AgentProvider>(row.kind)};
  if (run) check.installed = probe_installed(program, context);
  if (lookup) check.latest = lookup_release(context, row);
  return check;
}

std::vector<ReleaseCheckChoice> select_release_checks(const std::vector<std::pair<AgentProvider, std::string>>& programs,
                                                      std::chrono::steady_clock::time_point now,
                                                      std::chrono::steady_clock::duration probe_every) {
  using Duration = std::chrono::steady_clock::duration;
  // Another pass may have stamped an entry after this one took its `now`; the age is then zero
  // instead of negative.
  const auto since = [&](std::chrono::steady_clock::time_point at) { return at > now ? Duration::zero() : now - at; };
  std::vector<ReleaseCheckChoice> chosen;
  auto& table = session::agent_cli_version_table();
  for (const auto& row : session::kKnownAgentClis) {
    auto program = program_of(programs, static_cast<AgentProvider>(row.kind));
    if (program.empty()) continue;
    // Held for one row at a time and released at the end of each turn, so `entry` must not be kept
    // beyond it.
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(row.kind);
    if (it == table.entries.end()) {
      chosen.push_back({&row, std::move(program), true, true});
      continue;
    }
    const auto& entry = it->second;
    // A limit of zero makes every program with a path due, since an age of zero already reaches
    // it.
    const bool probe = !entry.installed_checked_at || since(*entry.installed_checked_at) >= probe_every;
    // The cast drops fractions: after 3599.9 s it gives 3599, which is not yet due, and at 3600 s
    // the lookup is.
    const bool lookup = !entry.latest_checked_at ||
                        std::chrono::duration_cast<std::chrono::seconds>(since(*entry.latest_checked_at)) >
                            kReleaseLookupEvery - std::chrono::seconds(1);
    if (probe || lookup) chosen.push_back({&row, std::move(program), probe, lookup});
  }
  return chosen;
}

// The caller must set context.blocking, which is null by default, and keep the context alive until
// the coroutine ends, because it is held by reference.
asio::awaitable<void> refresh_agent_cli_versions(std::chrono::seconds max_age, const AgentCliCheckContext& context) {
  // Read once, before the slow work, and used as the stamp for every result, so ages count from
  // the start of the pass.
  const auto now = context.clock->now_steady();
  std::vector<ReleaseCheckChoice> due = select_release_checks(context.programs, now, max_age);
  // The programs are asked together: one thread each, on one blocking task.
  auto checks = co_await run_blocking(*context.blocking, [&] {
    // Sized before the threads start, so each writes to its own slot without a lock and nothing
    // moves beneath them.
    std::vector<AgentCliCheck> out(due.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < due.size(); ++i)
      threads.emplace_back([&, i] { out[i] = check_agent_cli(due[i].program, context, *due[i].row, due[i].probe, due[i].lookup); });
    // The threads refer to `out` and `due`, so they must end before this returns. The pass takes
    // as long as its slowest program.
    for (auto& t : threads) t.join();
    return out;
  });
  auto& table = session::agent_cli_version_table();
  // Taken only after the co_await: a lock held across a suspension would block other users of the
  // table and might be released on another thread.
  std::lock_guard lock(table.mutex);
  for (const auto& check : checks) {
    auto& entry = table.entries[static_cast<std::uint8_t>(check.provider)];
    // Both fields are cleared first, so a program that has been removed ends with neither a
    // version nor an error, the state for which cli_setup_check shows nothing. The stamp is set
    // for all three outcomes.
    if (check.installed) {
      entry.installed.reset();
      entry.installed_error.reset();
      if (check.installed->kind == InstalledCli::Kind::installed) entry.installed = check.installed->version;
      if (check.installed->kind == InstalledCli::Kind::failed) entry.installed_error = check.installed->error;
      entry.installed_checked_at = now;
    }
    // ReleaseNotChecked matches neither branch, so a pass that only probed leaves the release
    // fields and their stamp alone.
    if (const auto* version = std::get_if<CliVersion>(&check.latest)) {
      entry.latest = *version;
      entry.latest_error.reset();
      entry.latest_checked_at = now;
    } else if (const auto* error = std::get_if<std::string>(&check.latest)) {
      version_log().debug("agent CLI release lookup failed",
                          {kv("provider", std::string(variant_name(check.provider))), kv("error", *error)});
      entry.latest_error = *error;
      entry.latest_checked_at = now;
    }
  }
}

}  // namespace wendro::daemon::agent
