#include "daemon/shell_commands/shell_transcript.hpp"

#include <map>

#include <fmt/format.h>

#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::shell_commands {

namespace {

const json::Value* text_field(const json::Value& entry, std::string_view key) {
  const json::Value* v = entry.find(key);
  return v && v->is_string() ? v : nullptr;
}

std::string status_of(const json::Value& entry) {
  if (const json::Value* stopped = text_field(entry, "stopped")) {
    return stopped->as_string() == "idle" ? "stopped after a long time without output or input" : "stopped by the user";
  }
  const json::Value* code = entry.find("code");
  if (code && code->is_signed()) return fmt::format("exit code {}", code->as_signed());
  if (code && code->is_unsigned() && code->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return fmt::format("exit code {}", code->as_unsigned());
  }
  return "exit status unknown";
}

std::string block_of(const std::string& command, const json::Value& entry) {
  const json::Value* output_field = text_field(entry, "output");
  std::string output = output_field ? output_field->as_string() : std::string();
  const json::Value* flag = entry.find("truncated");
  bool truncated = flag && flag->is_bool() && flag->as_bool();
  if (output.size() > kShownOutputBytes) {
    std::size_t start = output.size() - kShownOutputBytes;
    while (start < output.size() && (static_cast<unsigned char>(output[start]) & 0xC0) == 0x80) ++start;
    output.erase(0, start);
    truncated = true;
  }
  std::string block = fmt::format("$ {}\n({})\n", command, status_of(entry));
  if (truncated) block += "[earlier output left out]\n";
  if (!output.empty()) block += output + "\n";
  return block;
}

}  // namespace

std::string shell_entry_line(const Uuid& run_id, std::string_view command, std::int64_t at_ms) {
  json::Object entry;
  entry.push_back({"at", json::Value::integer(at_ms)});
  entry.push_back({"command", json::Value(command)});
  entry.push_back({"id", json::Value(run_id.to_string())});
  entry.push_back({"type", json::Value("wendro_shell")});
  return json::to_compact(json::Value(std::move(entry)));
}

std::string shell_result_line(const Uuid& run_id, const ShellResult& result, std::int64_t at_ms) {
  json::Object entry;
  entry.push_back({"at", json::Value::integer(at_ms)});
  entry.push_back({"code", result.code ? json::Value::integer(*result.code) : json::Value()});
  entry.push_back({"id", json::Value(run_id.to_string())});
  entry.push_back({"output", json::Value(result.output)});
  json::Value stopped;
  if (result.stopped) stopped = json::Value(*result.stopped == StopReason::cancelled ? "cancelled" : "idle");
  entry.push_back({"stopped", std::move(stopped)});
  entry.push_back({"truncated", json::Value(result.truncated)});
  entry.push_back({"type", json::Value("wendro_shell_result")});
  return json::to_compact(json::Value(std::move(entry)));
}

std::optional<std::string> render_shell_results(const std::vector<std::string>& transcript) {
  // Only lines the daemon wrote are read as JSON; the agent's own lines are passed over by a text search.
  std::vector<json::Value> entries;
  for (const auto& line : transcript) {
    if (line.find("\"wendro_") == std::string::npos) continue;
    auto doc = json::parse(line);
    if (doc && doc->is_object()) entries.push_back(std::move(*doc));
  }
  std::size_t from = 0;
  for (std::size_t i = entries.size(); i > 0; --i) {
    const json::Value* type = text_field(entries[i - 1], "type");
    if (type && type->as_string() == "wendro_user") {
      from = i;
      break;
    }
  }
  std::map<std::string, std::string> commands;
  std::vector<std::string> blocks;
  for (std::size_t i = from; i < entries.size(); ++i) {
    const json::Value& entry = entries[i];
    const json::Value* id = text_field(entry, "id");
    const json::Value* type = text_field(entry, "type");
    if (!id || !type) continue;
    if (type->as_string() == "wendro_shell") {
      const json::Value* command = text_field(entry, "command");
      commands[id->as_string()] = command ? command->as_string() : std::string();
    } else if (type->as_string() == "wendro_shell_result") {
      auto known = commands.find(id->as_string());
      if (known != commands.end()) blocks.push_back(block_of(known->second, entry));
    }
  }
  if (blocks.empty()) return std::nullopt;
  const std::size_t first = blocks.size() > kShownResults ? blocks.size() - kShownResults : 0;
  std::string joined;
  for (std::size_t i = first; i < blocks.size(); ++i) {
    if (i > first) joined += "\n";
    joined += blocks[i];
  }
  return "<wendro-shell>\nThe user ran these commands themselves in this agent's terminal (`!command`) since their last "
         "message, in the agent's workspace folder. Output is the terminal's text.\n\n" +
         joined + "</wendro-shell>";
}

}  // namespace wendro::daemon::shell_commands
