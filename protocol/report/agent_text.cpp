/*
 * Turns a report into a plain text block: header lines first, then the trimmed body. A missing or
 * empty task name and an empty tag list leave out their lines, and an empty body ends the text
 * after the ID. The body is held to a limit of UTF-16 units, and a notice follows when something
 * was cut.
 */
#include "protocol/report/agent_text.hpp"

#include <string_view>

#include <fmt/format.h>

#include "util/text/unicode.hpp"

namespace wendro {

namespace {

std::string_view level_display_name(ReportLevel level) {
  switch (level) {
    case ReportLevel::Success: return "Success";
    case ReportLevel::Warning: return "Warning";
    case ReportLevel::Error: return "Error";
    case ReportLevel::Info: break;
  }
  return "Info";
}

// The longest prefix of whole characters of at most `units` UTF-16 code units.
std::string_view utf16_prefix(std::string_view text, std::size_t units) {
  std::size_t pos = 0, used = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const char32_t c = text::next_code_point(text, next).value_or(U'\uFFFD');
    // Characters above U+FFFF take two units and are never split: with 3 units, "ab" followed by
    // an emoji gives "ab".
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    if (used + width > units) break;
    used += width;
    pos = next;
  }
  return text.substr(0, pos);
}

}  // namespace

std::string report_agent_text(const Report& report) {
  std::string out = "---\nNew report: " + report.title;
  out += "\nLevel: ";
  out += level_display_name(report.level);
  if (report.task_name && !report.task_name->empty()) out += "\nTask: " + *report.task_name;
  out += "\nPosted: " + report.created_at.to_rfc3339();
  if (!report.tags.empty()) {
    out += "\nTags:";
    for (const auto& tag : report.tags) out += " #" + tag;
  }
  out += "\nReport ID: " + report.id.to_string();
  // Trimmed before cutting, so outer white space uses up no units and brings no notice.
  const std::string_view body = text::trim_unicode_space(report.body);
  if (body.empty()) return out;
  const std::string_view kept = utf16_prefix(body, kReportAgentBodyUnits);
  out += "\n\n";
  out += kept;
  if (kept.size() < body.size())
    out += fmt::format("\n\n(Body cut at {} characters. The full report is in the Wendro Reports feed under the ID above.)",
                       kReportAgentBodyUnits);
  return out;
}

}  // namespace wendro
