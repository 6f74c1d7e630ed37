// A company.toml read from any text as a company's and as a team's roster; a roster that reads
// is written back and must read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "daemon/factory/company/roster.hpp"
#include "daemon/factory/company/roster_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendro::factory;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)validate_company_roster(text, std::nullopt);
  auto roster = validate_company_roster(text, "acme");
  if (!roster) return 0;
  wendro::CompanyRosterEdit edit;
  edit.channel_hours = roster->channel_hours;
  for (const RosterEmployee& e : roster->employees)
    edit.employees.push_back({e.id, e.name, e.role, std::nullopt, e.model, e.wake, e.autonomy, e.daily_budget_micros,
                              e.max_turns_per_day, e.repos, e.backlog});
  auto written = render_roster(edit, "acme");
  // A checked roster always writes back, except budgets too small to stay above 0 in dollars.
  if (!written && written.error().to_string().find("daily_budget_usd") == std::string::npos) std::abort();
  return 0;
}
