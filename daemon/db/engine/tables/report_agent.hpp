#pragma once
// The agent stored with a report: its row keeps the agent as JSON text, read back here.

#include <string>

#include "protocol/report/report.hpp"
#include "util/error.hpp"

namespace wendro::db {

// Exactly one JSON value, white space (space, tab, line feed, carriage return) allowed after it;
// anything else after it fails with "trailing characters". The reader's refusal otherwise.
Result<ReportAgent> parse_report_agent(std::string text);

}  // namespace wendro::db
