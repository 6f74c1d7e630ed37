#pragma once
// What a run's agent can capture screenshots and recordings with on a runner node: the capture
// probe's output read, every runner's result turned into one line of the node's AI-setup
// status, and the headless browser an agent may get as an MCP tool server, with the registry
// that remembers which agents get it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/knowledge/ai_setup.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr std::string_view kBrowserToolServer = "playwright";
inline constexpr std::string_view kBrowserToolPackage = "@playwright/mcp@0.0.86";

struct CaptureProbe {
  std::vector<std::string> tools;  // each once, in the order first seen
  std::optional<std::string> browser;  // an absolute path
  bool operator==(const CaptureProbe&) const = default;
};
// "tool:NAME" and "browser:/PATH" lines; everything else is ignored.
CaptureProbe parse_capture_probe(std::string_view output);

struct RunnerCapture {
  std::string label;
  std::optional<CaptureProbe> probe;
  std::string error;  // why the probe could not run, when there is no probe
};
// One detail line per runner, joined by " | "; "error" when a runner could not be probed or
// has nothing to take screenshots with.
AiSetupCheck capture_check(const std::vector<RunnerCapture>& runners);

struct BrowserToolServer {
  std::string name;
  json::Value config;  // {"command": "sh", "args": [...]}
};
// The agent's browser, started in its clone with the node's browser, writing into
// `evidence_dir`. Only an installed package runs: nothing is downloaded when the agent starts.
BrowserToolServer browser_tool_server(std::string_view clone, std::string_view browser, std::string_view evidence_dir);
// The same, writing into the clone's own evidence folder.
BrowserToolServer browser_tools_server(std::string_view clone, std::string_view browser);

// The agents that get browser tools, for as long as the daemon runs (the agent's program start
// adds them to its tool servers); a second registration replaces the first.
void register_browser_tools(const Uuid& agent_id, const json::Value& config);
std::optional<BrowserToolServer> browser_tools_for(const Uuid& agent_id);

}  // namespace wendro::factory
