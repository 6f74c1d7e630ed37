#include "daemon/knowledge/setup/opencode_plugin.hpp"

#include "util/json/writer.hpp"

namespace wendro::knowledge {

namespace {

constexpr std::string_view kPlaceholder = "__WENDRO_CLI__";

constexpr std::string_view kTemplate = R"js(// wendro:managed - written by the Wendro daemon, which rewrites it; edits are lost.
// Tells Wendro when opencode waits for you (the "?" marker on the session) and
// which subagents its task tool runs, and registers the `wendro` MCP server. Turn it off in Wendro under Knowledge > AI setup.
import { spawn } from "node:child_process";

const CLI = __WENDRO_CLI__;
const SESSION_ID = process.env.WENDRO_SESSION_ID || process.env.ZAPH_SESSION_ID;

function report(args, payload) {
  if (!SESSION_ID) return;
  let child;
  try {
    child = spawn(CLI, ["internal", "notify-state", ...args], {
      detached: true,
      windowsHide: true,
      stdio: [payload === undefined ? "ignore" : "pipe", "ignore", "ignore"],
    });
  } catch {
    // A missing or broken CLI must never interrupt the agent's turn.
    return;
  }
  child.on("error", () => {});
  if (payload !== undefined) {
    try {
      child.stdin.on("error", () => {});
      child.stdin.end(JSON.stringify(payload));
    } catch {}
  }
  child.unref();
}

function subagent(hookEventName, input, args) {
  if (!input || input.tool !== "task") return;
  report(["--subagent"], {
    hook_event_name: hookEventName,
    tool_name: "task",
    tool_use_id: input.callID,
    tool_input: args || {},
  });
}

function waiting(reason, prompt) {
  const args = ["--waiting", "--reason", reason];
  if (prompt) args.push("--prompt", prompt);
  report(args);
}

export const WendroPlugin = async () => ({
  config: async (config) => {
    config.mcp = config.mcp || {};
    // A `wendro` entry the user wrote themselves wins.
    if (!config.mcp.wendro) config.mcp.wendro = { type: "local", command: [CLI, "mcp"], enabled: true };
  },
  "tool.execute.before": async (input, output) => {
    const args = (output && output.args) || {};
    subagent("PreToolUse", input, { description: args.description, subagent_type: args.subagent_type });
  },
  "tool.execute.after": async (input) => {
    subagent("PostToolUse", input, {});
  },
  event: async ({ event }) => {
    const props = (event && event.properties) || {};
    switch (event && event.type) {
      case "permission.asked": {
        const parts = [props.permission, ...(props.patterns || [])].filter((p) => p);
        waiting("permission", parts.join(" "));
        break;
      }
      case "question.asked":
        waiting("question", (props.questions || []).map((q) => q.question).filter((q) => q).join("\n"));
        break;
      case "permission.replied":
      case "question.replied":
      case "question.rejected":
      case "session.idle":
        report(["--idle"]);
        break;
    }
  },
});
)js";

}  // namespace

std::string opencode_plugin_text(std::string_view client_program) {
  std::string literal;
  json::append_json_string(literal, client_program);
  std::string out;
  std::string_view rest = kTemplate;
  for (std::size_t at; (at = rest.find(kPlaceholder)) != std::string_view::npos;) {
    out += rest.substr(0, at);
    out += literal;
    rest.remove_prefix(at + kPlaceholder.size());
  }
  out += rest;
  return out;
}

bool is_managed_plugin_text(std::string_view text) { return text.starts_with(kManagedFileMark); }

}  // namespace wendro::knowledge
