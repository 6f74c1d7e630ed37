#pragma once
// Report texts the daemon reads back and writes into agents: stored delivery states, and the
// prompt that hands new reports on a followed thread to an agent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/report/report.hpp"

namespace wendro {

// The state a stored text names exactly ("pending", "sent", ...); none for any other text.
std::optional<ReportDeliveryState> parse_report_delivery_state(std::string_view text);

// The question for one or several new reports, a blank line, and the reports' texts each
// after a blank line.
std::string report_nudge_text(const std::vector<std::string>& reports);

}  // namespace wendro
