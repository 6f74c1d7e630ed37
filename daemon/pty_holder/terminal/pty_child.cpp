#include "daemon/pty_holder/terminal/pty_child.hpp"

#include <unistd.h>

#include <atomic>

#include "daemon/core/logging.hpp"
#include "util/platform/process/workload.hpp"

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
  auto id = workload_id(spec.env);
  // The child contains itself before its program runs: whatever it starts inherits its
  // priority and group, so no later pass over its tree is needed to catch what it started.
  const auto group = platform::open_workload_group(platform::workload_label("pty"));
  auto child = platform::spawn_in_pty({.program = spec.program,
                                       .args = spec.args,
                                       .working_dir = spec.working_dir,
                                       .env = terminal_environment(spec),
                                       .size = {.rows = spec.rows, .cols = spec.cols},
                                       .workload = true,
                                       .workload_group_fd = group.get()});
  if (!child) {
    log().error("PTY spawn_command failed",
                {kv("command", command), kv("working_dir", spec.working_dir), kv("error", child.error().to_string())});
    return child;
  }
  log().debug("PTY child process spawned", {kv("command", command), kv("pid", child->child.pid()), kv("workload_id", id)});
  return child;
}

}  // namespace wendro::daemon::pty_holder
