/*
 * Turns stored text back into a delivery state and builds the prompt that hands new reports to an
 * agent.
 */
#include "protocol/report/report_rules.hpp"

#include "protocol/rec/enum_name.hpp"

namespace wendro {

std::optional<ReportDeliveryState> parse_report_delivery_state(std::string_view text) {
  // Matches the REC_ENUM texts in report.cpp; changing one there makes states stored under the old
  // text come back as none.
  return rec::enum_from_name<ReportDeliveryState>(text);
}

std::string report_nudge_text(const std::vector<std::string>& reports) {
  // Only a size of exactly one takes the singular question, so an empty list yields the plural one
  // alone.
  std::string out = reports.size() == 1
                        ? "A new report arrived for this thread. What changed since the last one, and what should I "
                          "do about it?"
                        : "Several new reports arrived for this thread. What changed since the last one, and what "
                          "should I do about them?";
  for (const auto& r : reports) out += "\n\n" + r;
  return out;
}

}  // namespace wendro
