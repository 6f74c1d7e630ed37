#include "daemon/pty_holder/terminal/pty_child.hpp"

#include <unistd.h>

#include <atomic>

#include "daemon/core/logging.hpp"
#include "util/clock.hpp"
#include "util/platform/process/workload.hpp"
#include "util/platform/process/workload_containment.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::pty_holder {
namespace {

constexpr std::string_view kNew = "WENDRO_", kOld = "ZAPH_";
constexpr const char* kSwitches[] = {"CLAUDE_CODE_FORCE_SYNC_OUTPUT", "CLAUDE_CODE_NO_FLICKER",
                                     "CLAUDE_CODE_ALT_SCREEN_FULL_REPAINT"};

const Log& log() {
  static const Log l("wendro_daemon::session::pty_backend");
  return l;
}

std::optional<std::string> lookup_prefixed(const std::map<std::string, std::string>& env, std::string_view suffix) {
  for (auto prefix : {kNew, kOld}) {
    if (auto it = env.find(std::string(prefix) + std::string(suffix)); it != env.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace

std::map<std::string, std::string> mirrored_session_env(const std::map<std::string, std::string>& env) {
  auto out = env;
  for (const auto& [name, value] : env) {
    if (name.starts_with(kNew)) {
      out[std::string(kOld) + name.substr(kNew.size())] = value;
    } else if (name.starts_with(kOld)) {
      std::string fresh = std::string(kNew) + name.substr(kOld.size());
      if (!env.contains(fresh)) out[fresh] = value;
    }
  }
  return out;
}

platform::Environment terminal_environment(const PtyChildSpec& spec) {
  platform::Environment env = platform::Environment::inherited();
  if (spec.base_env) {
    env = platform::Environment::empty();
    for (const auto& [name, value] : *spec.base_env) env.add(name, value);
  }
  env.unset = {"CLAUDECODE", "WENDRO_LOG"};
  auto effective = mirrored_session_env(spec.env);
  // The removals apply to what was inherited or given as the base, not to the session's own.
  std::vector<std::pair<std::string, std::string>> base;
  for (auto& [name, value] : env.set)
    if (name != "CLAUDECODE" && name != "WENDRO_LOG") base.emplace_back(std::move(name), std::move(value));
  env.set = std::move(base);
  for (const auto& [name, value] : effective) env.add(name, value);
  if (!effective.contains("TERM")) env.add("TERM", "xterm-256color");
  for (const char* name : kSwitches)
    if (!effective.contains(name)) env.add(name, "1");
  return env;
}

std::string workload_id(const std::map<std::string, std::string>& env) {
  for (auto suffix : {"WORKLOAD_ID", "SESSION_ID", "REAP_ID"}) {
    if (auto value = lookup_prefixed(env, suffix)) return *value;
  }
  static std::atomic<std::uint64_t> counter = 0;
  return fmt::format("pty-{}-{}", ::getpid(), ++counter);
}

std::string command_text(const std::string& program, const std::vector<std::string>& args) {
  std::string text = program;
  for (const auto& a : args) text += " " + a;
  return text;
}

Result<platform::PtyChild> spawn_pty_child(const PtyChildSpec& spec) {
  auto command = command_text(spec.program, spec.args);
  log().debug("opening PTY pair", {kv("command", command), kv("rows", spec.rows), kv("cols", spec.cols)});
  auto child = platform::spawn_in_pty({.program = spec.program,
                                       .args = spec.args,
                                       .working_dir = spec.working_dir,
                                       .env = terminal_environment(spec),
                                       .size = {.rows = spec.rows, .cols = spec.cols}});
  if (!child) {
    log().error("PTY spawn_command failed",
                {kv("command", command), kv("working_dir", spec.working_dir), kv("error", child.error().to_string())});
    return child;
  }
  auto id = workload_id(spec.env);
  // Only the new child: its children inherit its priority and group, and the passes of
  // `keep_containing_workload` catch any it started before this. A scan of the whole process
  // table here would delay the spawn's answer by milliseconds on a busy machine.
  (void)platform::contain_workload_process("pty", child->child.pid());
  log().debug("PTY child process spawned", {kv("command", command), kv("pid", child->child.pid()), kv("workload_id", id)});
  return child;
}

boost::asio::awaitable<void> keep_containing_workload_here(pid_t pid) {
  const auto label = platform::workload_label("pty");
  auto& clock = Clock::real();
  for (int pass = 0; pass < kContainPasses; ++pass) {
    co_await clock.wait_for(kContainEvery);
    if (platform::contain_process_tree(label, pid) == 0) co_return;  // the child is gone
  }
}

boost::asio::awaitable<void> keep_containing_workload(pid_t pid, boost::asio::thread_pool& blocking) {
  const auto label = platform::workload_label("pty");
  auto& clock = Clock::real();
  for (int pass = 0; pass < kContainPasses; ++pass) {
    co_await clock.wait_for(kContainEvery);
    auto contain = [&label, pid] { return platform::contain_process_tree(label, pid); };
    if (co_await run_blocking(blocking, contain) == 0) co_return;  // the child is gone
  }
}

}  // namespace wendro::daemon::pty_holder
