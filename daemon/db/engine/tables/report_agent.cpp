#include "daemon/db/engine/tables/report_agent.hpp"

#include "protocol/rec/rec.hpp"

namespace wendro::db {

Result<ReportAgent> parse_report_agent(std::string text) {
  // The text is the caller's copy; it goes when this returns.
  return rec::read_text<ReportAgent>(text);
}

}  // namespace wendro::db
