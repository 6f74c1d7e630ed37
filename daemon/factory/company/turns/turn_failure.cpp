/*
 * Reads an agent's output lines from newest to oldest to find out whether its last turn failed and
 * with which text. The small JSON readers turn an absent or wrongly typed field into an empty text
 * or false, and line_failure uses them to recognise a program's own error lines. turn_failure_text
 * holds the first failure it meets and looks further back for a better text.
 */
#include "daemon/factory/company/turns/turn_failure.hpp"

#include "util/json/parser.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

std::string_view string_at(const json::Value& v, std::string_view key) {
  const json::Value* p = v.is_object() ? v.find(key) : nullptr;
  return p && p->is_string() ? std::string_view(p->as_string()) : std::string_view();
}

bool flag_at(const json::Value& v, std::string_view key) {
  // The value must be an object already; unlike string_at, this does not check.
  const json::Value* p = v.find(key);
  return p && p->is_bool() && p->as_bool();
}

// The failure a program's own line reports: an error result.
std::optional<std::string> line_failure(const json::Value& line) {
  const std::string_view type = string_at(line, "type");
  if (type == "result" && flag_at(line, "is_error")) {
    const std::string_view text = string_at(line, "result");
    return std::string(text.empty() ? std::string_view("the agent's turn ended with an error") : text);
  }
  if (type == "turn.failed" || type == "error") {
    const std::string_view text = string_at(line, "message");
    return std::string(text.empty() ? std::string_view("the agent's turn failed") : text);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> turn_failure_text(AgentProvider /*provider*/, const std::vector<std::string>& lines) {
  std::optional<std::string> held;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto doc = json::parse(*it);
    if (!doc || !doc->is_object()) continue;
    const std::string_view type = string_at(*doc, "type");
    if (type == "wendro_user") return held;
    if (!held) {
      if (const json::Value* f = doc->find("wendro_failure"); f && f->is_object()) {
        // An echo or a failure with a recovery is passed over without ending the search.
        if (!flag_at(*f, "echo") && !f->find("recovery")) held = std::string(string_at(*f, "detail"));
        continue;
      }
      if (auto failed = line_failure(*doc)) {
        held = std::move(*failed);
        continue;
      }
      if (type == "result" || type == "turn.completed") return std::nullopt;
      continue;
    }
    // With a failure held, stderr wins: "disk full" followed by an error result "failed" gives
    // "disk full".
    if (type == "stderr") {
      const std::string_view data = text::trim_unicode_space(string_at(*doc, "data"));
      if (!data.empty()) return std::string(data);
    }
  }
  return held;
}

}  // namespace wendro::factory
