#include "daemon/session/agent_program/sdk_agent_command.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "daemon/core/run_as_helper.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/unicode.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::session {

namespace {

// The first line of the text that is not blank, trimmed.
std::optional<std::string> first_line(std::string_view bytes) {
  std::string text;
  text::append_lossy_utf8(text, bytes, false);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = text::trim_unicode_space(rest.substr(0, nl));
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

std::string status_text(int code) {
  const auto bits = static_cast<std::uint32_t>(code);
  if (bits & 0x80000000u) return fmt::format("exit code: 0x{:x}", bits);
  return fmt::format("exit code: {}", code);
}

}  // namespace

Result<platform::RunOutput> run_agent_command(const std::string& program, const std::vector<std::string>& args,
                                              const std::string& working_dir, const std::optional<std::string>& run_as_user,
                                              const std::map<std::string, std::string>& env, std::chrono::seconds timeout) {
  std::string description = program + " ";
  for (std::size_t i = 0; i < args.size(); ++i) description += (i ? " " : "") + args[i];
  std::error_code ec;
  std::string folder = working_dir;
  if (!std::filesystem::is_directory(folder, ec)) folder = std::filesystem::temp_directory_path(ec).string();
  std::string to_run = program;
  std::vector<std::string> run_args = args;
  if (run_as_user) {
    auto wrapped = build_run_as_helper_command(*run_as_user, to_run, run_args, folder);
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    to_run = wrapped->program.string();
    run_args = std::move(wrapped->args);
  }
  auto resolved = platform::resolve_program(to_run);
  if (!resolved) return failf("could not run `{}`: {}", description, resolved.error().to_string());
  platform::ProcessOptions options{.program = *resolved, .args = std::move(run_args), .working_dir = folder};
  options.env.unset = {"CLAUDECODE"};
  for (const auto& [name, value] : env) options.env.add(name, value);
  auto ran = platform::run(std::move(options), "", timeout);
  if (!ran) return failf("could not run `{}`: {}", description, ran.error().to_string());
  if (ran->timed_out) return failf("`{}` did not finish within {} s", description, timeout.count());
  if (!ran->status.success()) {
    const int code = ran->status.signal ? 128 + ran->status.signal : ran->status.code;
    auto detail = first_line(ran->out).or_else([&] { return first_line(ran->err); }).value_or("no output");
    return failf("`{}` failed ({}): {}", description, status_text(code), detail);
  }
  return std::move(*ran);
}

}  // namespace wendro::daemon::session
