#pragma once
// A report as one block of plain text for an agent's next message: what it is (title, level,
// task, time, tags, id), then its body, cut at a bound with a pointer back to the whole report.

#include <cstddef>
#include <string>

#include "protocol/report/report.hpp"

namespace wendro {

// The body kept in an agent's text, in UTF-16 code units (the unit the agents' prompts count).
inline constexpr std::size_t kReportAgentBodyUnits = 24000;

// Lines joined by "\n", none after the last: "---", "New report: ", "Level: ", "Task: " (with a
// task name), "Posted: ", "Tags: " (with tags), "Report ID: ", then a blank line and the trimmed
// body (when not blank), cut at 24000 UTF-16 units with a notice after another blank line.
std::string report_agent_text(const Report& report);

}  // namespace wendro
