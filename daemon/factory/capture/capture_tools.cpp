/*
 * Two jobs meet here. Probe output is parsed into a `CaptureProbe`, and `capture_check` folds the
 * runners' results into one status row. Separately, `browser_tool_server` builds the command that
 * starts a headless browser server, and the register and lookup pair stores it with an agent's
 * tool servers and finds it again by the name `kBrowserToolServer`.
 */
#include "daemon/factory/capture/capture_tools.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/factory/answers/text_forms.hpp"
#include "daemon/server/agent_tool_servers.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

bool has(const std::vector<std::string>& tools, std::string_view name) { return std::ranges::find(tools, name) != tools.end(); }

// `warn` is only ever raised, never cleared, so one flag can be passed through all runners and
// remembers any problem.
std::string runner_line(const RunnerCapture& runner, bool& warn) {
  if (!runner.probe) {
    warn = true;
    return fmt::format("{}: could not check: {}", runner.label, runner.error);
  }
  const CaptureProbe& probe = *runner.probe;
  // npx is not a capture tool itself, so it is left out of the list; a runner with only npx reads
  // "no capture tools". The hints below still look at the full `probe.tools`.
  std::vector<std::string> shown;
  for (const auto& t : probe.tools)
    if (t != "npx") shown.push_back(t);
  std::string line = fmt::format("{}: {}", runner.label, shown.empty() ? std::string("no capture tools") : fmt::format("{}", fmt::join(shown, ", ")));
  // Either a browser path or a "playwright" entry is enough for screenshots. Missing npx or ffmpeg
  // adds a hint below but leaves the state at Ok.
  if (!probe.browser && !has(probe.tools, "playwright")) {
    line += "; no browser for screenshots: install Google Chrome or Chromium, or run `npx playwright install chromium` as this account";
    warn = true;
  }
  if (probe.browser && !has(probe.tools, "npx")) line += "; install Node.js (npx) for the agent's browser tools";
  if (!has(probe.tools, "ffmpeg")) line += "; ffmpeg missing: no mp4 recordings";
  return line;
}

}  // namespace

CaptureProbe parse_capture_probe(std::string_view output) {
  CaptureProbe out;
  for (std::string_view raw : answer_lines(output)) {
    const std::string_view line = text::trim_unicode_space(raw);
    if (line.size() <= 4) continue;
    if (line.starts_with("tool:")) {
      std::string name(text::trim_unicode_space(line.substr(5)));
      if (!name.empty() && !has(out.tools, name)) out.tools.push_back(std::move(name));
    } else if (line.size() >= 8 && line.starts_with("browser:")) {
      const std::string_view path = text::trim_unicode_space(line.substr(8));
      // The first absolute path wins; a value without a leading "/" is passed over, and a later
      // line can still supply one.
      if (!out.browser && path.starts_with('/')) out.browser = std::string(path);
    }
  }
  return out;
}

AiSetupCheck capture_check(const std::vector<RunnerCapture>& runners) {
  // With no runners the row is Ok with an empty detail.
  bool warn = false;
  std::vector<std::string> lines;
  for (const RunnerCapture& r : runners) lines.push_back(runner_line(r, warn));
  AiSetupCheck check;
  check.key = "factory_capture";
  check.label = "Factory screenshots and recordings";
  check.state = warn ? AiSetupCheckState::Error : AiSetupCheckState::Ok;
  check.detail = fmt::format("{}", fmt::join(lines, " | "));
  return check;
}

BrowserToolServer browser_tools_server(std::string_view clone, std::string_view browser) {
  return browser_tool_server(clone, browser, fmt::format("{}/.wendro/evidence", clone));
}

BrowserToolServer browser_tool_server(std::string_view clone, std::string_view browser, std::string_view evidence_dir) {
  // `--no`: npx runs the package only when it is installed, and never downloads it.
  const std::string script = fmt::format(
      "cd \"$1\" && exec npx --no {} --headless --isolated --ignore-roots --no-sandbox --caps devtools --viewport-size 1280x800 "
      "--executable-path \"$2\" --output-dir \"$3\"",
      kBrowserToolPackage);
  json::Array args;
  // After `-c` and the script, sh takes the next word as `$0`, so the server name fills that slot
  // and clone, browser and evidence folder become `$1`, `$2` and `$3`. The order must match the
  // script. Passed as arguments and expanded in double quotes, paths with spaces or quotes stay
  // whole. `exec` lets the server replace the shell and take over its input and output.
  for (std::string_view a : {std::string_view("-c"), std::string_view(script), kBrowserToolServer, clone, browser, evidence_dir})
    args.emplace_back(std::string(a));
  json::Object config;
  config.push_back(json::Member{"command", json::Value(std::string("sh"))});
  config.push_back(json::Member{"args", json::Value(std::move(args))});
  return {std::string(kBrowserToolServer), json::Value(std::move(config))};
}

void register_browser_tools(const Uuid& agent_id, const json::Value& config) {
  daemon::server::register_agent_tool_server(agent_id, std::string(kBrowserToolServer), config);
}

// Finds only what was stored under `kBrowserToolServer`; the agent's other tool servers are passed
// over.
std::optional<BrowserToolServer> browser_tools_for(const Uuid& agent_id) {
  for (auto& [name, config] : daemon::server::agent_tool_servers(agent_id))
    if (name == kBrowserToolServer) return BrowserToolServer{std::move(name), std::move(config)};
  return std::nullopt;
}

}  // namespace wendro::factory
