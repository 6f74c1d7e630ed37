#include "daemon/watch_api/messages.hpp"

#include "daemon/session_supervision/watch_text.hpp"
#include "daemon/watch_api/tool_summary.hpp"
#include "protocol/agent/transcript/helpers.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::watch_api {

namespace asio = boost::asio;
using session_supervision::clean_text;
using session_supervision::clean_text_truncated;

namespace {

const log::Log kApiLog("wendro_daemon::server::watch_api");

const json::Value* at(const json::Value* v, std::string_view key) { return v && v->is_object() ? v->find(key) : nullptr; }

std::optional<std::string_view> string_at(const json::Value* v, std::string_view key) {
  const json::Value* m = at(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return std::string_view(m->as_string());
}

bool blank(std::string_view s) { return text::trim_unicode_space(s).empty(); }

std::optional<std::string> thinking_text(AgentProvider provider, const json::Value& line) {
  const auto type = string_at(&line, "type");
  switch (provider) {
    case AgentProvider::Claude: {
      if (type != "assistant") return std::nullopt;
      const json::Value* content = at(at(&line, "message"), "content");
      if (!content || !content->is_array()) return std::nullopt;
      std::optional<std::string> text;
      for (const auto& block : content->as_array()) {
        if (string_at(&block, "type") != "thinking") continue;
        auto thinking = string_at(&block, "thinking");
        if (!thinking) continue;
        text = text ? *text + "\n\n" + std::string(*thinking) : std::string(*thinking);
      }
      return text;
    }
    case AgentProvider::Codex: {
      if (type != "item.completed") return std::nullopt;
      const json::Value* item = at(&line, "item");
      if (!item) return std::nullopt;
      auto kind = at(item, "item_type") ? string_at(item, "item_type") : string_at(item, "type");
      if (kind != "reasoning") return std::nullopt;
      auto text = string_at(item, "text");
      return text ? std::optional<std::string>(*text) : std::nullopt;
    }
    case AgentProvider::OpenCode:
    case AgentProvider::OpenRouter: {
      if (type != "reasoning") return std::nullopt;
      auto text = string_at(at(&line, "part"), "text");
      return text ? std::optional<std::string>(*text) : std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> codex_tool_label(const json::Value& line) {
  if (string_at(&line, "type") != "item.completed") return std::nullopt;
  const json::Value* item = at(&line, "item");
  auto kind = string_at(item, "type");  // a tool call is told by `type` alone
  if (!kind) return std::nullopt;
  std::string label;
  if (*kind == "web_search") {
    auto query = string_at(item, "query");
    label = web_search_label(query ? std::optional<std::string>(*query) : std::nullopt);
  } else if (*kind == "file_change") {
    label = "Edit ";
    bool first = true;
    if (const json::Value* changes = at(item, "changes"); changes && changes->is_array())
      for (const auto& change : changes->as_array())
        if (auto path = string_at(&change, "path")) {
          if (!first) label += ", ";
          label += *path;
          first = false;
        }
  } else if (*kind == "mcp_tool_call") {
    auto tool = string_at(item, "tool");
    if (!tool) {
      label = "MCP";
    } else {
      label = "MCP: ";
      if (auto server = string_at(item, "server")) label += std::string(*server) + " ";
      label += *tool;
    }
  } else if (*kind == "command_execution") {
    label = "Shell: ";
    const json::Value* command = at(item, "command");
    if (command && command->is_string()) {
      label += command->as_string();
    } else if (command && command->is_array()) {
      bool first = true;
      for (const auto& part : command->as_array())
        if (part.is_string()) {
          if (!first) label += ' ';
          label += part.as_string();
          first = false;
        }
    }
  } else {
    return std::nullopt;
  }
  return first_line_trimmed(label);
}

std::optional<std::string> opencode_tool_label(const json::Value& line, SeenToolIds& seen) {
  if (string_at(&line, "type") != "tool_use") return std::nullopt;
  const json::Value* part = at(&line, "part");
  if (!part || !keep_new_tool_id(seen, *part)) return std::nullopt;
  auto tool = string_at(part, "tool");
  if (!tool) return std::nullopt;
  std::string name(*tool);
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  static const json::Value kNull;
  const json::Value* input = at(at(part, "state"), "input");
  return first_line_trimmed(describe_tool_request(name, input ? *input : kNull).text);
}

void read_line(AgentProvider provider, const json::Value& line, std::int64_t at_ms,
               std::vector<WatchMessageEntry>& messages, SeenToolIds& seen) {
  if (string_at(&line, "type") == "wendro_user") {
    auto text = string_at(&line, "text");
    messages.push_back({.role = WatchMessageRole::User, .text = std::string(text.value_or("")), .at_ms = at_ms});
    return;
  }
  if (auto thinking = thinking_text(provider, line); thinking && !blank(*thinking))
    push_merged_message(messages, WatchMessageRole::Thinking, *thinking, at_ms);
  if (auto text = extract_message_text(provider, line))
    push_merged_message(messages, WatchMessageRole::Assistant, *text, at_ms);
  std::vector<std::string> labels;
  switch (provider) {
    case AgentProvider::Claude:
      if (string_at(&line, "type") == "assistant") labels = tool_use_summaries(at(at(&line, "message"), "content"), seen);
      break;
    case AgentProvider::Codex:
      if (auto label = codex_tool_label(line)) labels.push_back(std::move(*label));
      break;
    case AgentProvider::OpenCode:
    case AgentProvider::OpenRouter:
      if (auto label = opencode_tool_label(line, seen)) labels.push_back(std::move(*label));
      break;
  }
  for (auto& label : labels)
    messages.push_back({.role = WatchMessageRole::Tool, .text = std::move(label), .at_ms = at_ms});
}

}  // namespace

void push_merged_message(std::vector<WatchMessageEntry>& messages, WatchMessageRole role, std::string_view text,
                         std::int64_t at_ms) {
  if (!messages.empty() && messages.back().role == role) {
    messages.back().text += ' ';
    messages.back().text += text;
    messages.back().at_ms = at_ms;
    return;
  }
  messages.push_back({.role = role, .text = std::string(text), .at_ms = at_ms});
}

std::string web_search_label(const std::optional<std::string>& query) {
  return query ? "WebSearch: " + *query : std::string("WebSearch");
}

bool keep_new_tool_id(SeenToolIds& seen, const json::Value& object) {
  auto id = string_at(&object, "id");
  if (!id) return true;
  return seen.emplace(*id).second;
}

std::optional<WatchMessageEntry> tidy_message_text(WatchMessageEntry message) {
  const std::string cleaned = clean_text(message.text).text;
  std::string joined;
  std::size_t pos = 0;
  bool gap = false;
  while (pos < cleaned.size()) {
    const std::size_t start = pos;
    auto c = text::next_code_point(cleaned, pos);
    if (c && text::is_unicode_space(*c)) {
      gap = !joined.empty();
      continue;
    }
    if (gap) joined += ' ';
    gap = false;
    joined.append(cleaned, start, pos - start);
  }
  message.text = clean_text_truncated(joined, kWatchMessageChars).text;
  if (message.text.empty()) return std::nullopt;
  return message;
}

std::vector<std::string> tool_use_summaries(const json::Value* content, SeenToolIds& seen) {
  std::vector<std::string> out;
  if (!content || !content->is_array()) return out;
  static const json::Value kNull;
  for (const auto& block : content->as_array()) {
    if (string_at(&block, "type") != "tool_use" || !keep_new_tool_id(seen, block)) continue;
    auto name = string_at(&block, "name");
    const json::Value* input = at(&block, "input");
    out.push_back(first_line_trimmed(describe_tool_request(name.value_or("tool"), input ? *input : kNull).text));
  }
  return out;
}

WatchMessageList build_watch_messages(AgentProvider provider, const std::vector<AgentTranscriptEntry>& entries,
                                      bool older_exist) {
  WatchMessageList list{.truncated = older_exist};
  std::vector<WatchMessageEntry> read;
  SeenToolIds seen;
  for (const auto& entry : entries) {
    auto line = parse_json_line(entry.line);
    if (!line) continue;
    read_line(provider, *line, entry.recorded_at.unix_ms(), read, seen);
  }
  for (auto& message : read)
    if (auto tidy = tidy_message_text(std::move(message))) list.messages.push_back(std::move(*tidy));
  if (list.messages.size() > kWatchMessages) {
    list.messages.erase(list.messages.begin(), list.messages.end() - kWatchMessages);
    list.truncated = true;
  }
  while (!list.messages.empty() && rec::to_json(list).size() > kWatchMessagesBytes) {
    list.messages.erase(list.messages.begin());
    list.truncated = true;
  }
  return list;
}

asio::awaitable<WatchReply> serve_watch_messages(const WatchServices& services, const WatchRequest& request) {
  const Uuid agent_id = *request.route.target;
  auto agent = co_await watch_load_agent(services, agent_id);
  if (auto* refusal = std::get_if<WatchReply>(&agent)) co_return std::move(*refusal);
  if (!services.db || !services.blocking) co_return watch_unavailable_reply();
  const AgentProvider provider = std::get<db::AgentInfoRow>(agent).provider;
  const std::string id = agent_id.to_string();
  auto tail = co_await run_blocking(*services.blocking, [&] {
    return db::load_agent_transcript_tail(*services.db, id, kWatchTranscriptLines);
  });
  if (!tail) {
    kApiLog.warn("watch api: messages read failed", {log::kv("agent_id", id), log::kv("error", tail.error().to_string())});
    co_return watch_unavailable_reply();
  }
  auto list = build_watch_messages(provider, tail->entries, tail->has_more);
  co_return watch_record_reply(200, list);
}

}  // namespace wendro::daemon::watch_api
