// Stored delivery states and the prompt that hands new reports to an agent.

#include <gtest/gtest.h>

#include "protocol/report/report_rules.hpp"

namespace wendro {
namespace {

// Checks two plain functions: one turns a stored word into a delivery state, or nothing when the
// word is unknown, and the other words the prompt for one or several reports.
TEST(ReportRules, DeliveryStatesByExactName) {
  const std::pair<const char*, ReportDeliveryState> states[] = {
      {"pending", ReportDeliveryState::Pending},     {"sent", ReportDeliveryState::Sent},
      {"queued", ReportDeliveryState::Queued},       {"delivered", ReportDeliveryState::Delivered},
      {"skipped", ReportDeliveryState::Skipped},     {"expired", ReportDeliveryState::Expired},
      {"dropped", ReportDeliveryState::Dropped},
  };
  for (const auto& [text, state] : states) EXPECT_EQ(parse_report_delivery_state(text), state) << text;
  // Neither case nor surrounding spaces are forgiven, and the empty string gives no state instead
  // of a default.
  for (const char* bad : {"Pending", " sent", "", "done"}) EXPECT_EQ(parse_report_delivery_state(bad), std::nullopt);
}

TEST(ReportRules, NudgeText) {
  // One report gets the singular wording; two or more switch to the plural, with a blank line
  // before each report text.
  EXPECT_EQ(report_nudge_text({"one"}),
            "A new report arrived for this thread. What changed since the last one, and what should I do about "
            "it?\n\none");
  EXPECT_EQ(report_nudge_text({"one", "two"}),
            "Several new reports arrived for this thread. What changed since the last one, and what should I do "
            "about them?\n\none\n\ntwo");
}

}  // namespace
}  // namespace wendro
