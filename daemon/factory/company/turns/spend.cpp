/*
 * Works out what an employee has used today, in micros and turns, and formats names, texts and
 * amounts for display. Spend is not kept as one running total: it is the sum stored for earlier
 * work plus the cost of the current agent's transcript, read afresh at each call. For a folder
 * project the same employee's use in the other cached teams is added, so one daily limit covers
 * them all.
 */
#include "daemon/factory/company/turns/spend.hpp"

#include <fmt/format.h>

#include "daemon/db/agents/agents.hpp"
#include "daemon/factory/stages/run_cost.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;

const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

}  // namespace

std::int64_t turn_cost_micros(AgentProvider provider, const std::vector<std::string>& lines) {
  return transcript_cost_micros(provider, lines);
}

// Stored amounts count only if they carry today's date, so a new day starts at zero without any
// reset. With 400,000 micros stored and a transcript of 250,000 the result is 650,000, or $0.65. A
// transcript that cannot be loaded adds nothing.
std::int64_t runtime_spend_today(const FactoryEngine& engine, const Runtime& r, const CalendarDate& today) {
  std::int64_t spend = r.earlier_spend_day == today ? r.earlier_spend_micros : 0;
  if (r.agent_id && r.agent_day == today) {
    if (auto db = engine.store())
      if (auto transcript = db::load_agent_with_transcript(**db, *r.agent_id))
        spend += turn_cost_micros(transcript->provider, transcript->lines);
  }
  return spend;
}

EmployeeSpend employee_spend_today(const FactoryEngine& engine, const CompanyScope& scope, const std::string& employee,
                                   const Runtime& runtime, const CalendarDate& today) {
  EmployeeSpend out{runtime_spend_today(engine, runtime, today), runtime.turns_day == today ? runtime.turns_today : 0};
  const auto* project = std::get_if<CompanyScope::Project>(&scope.v);
  if (!project) return out;
  for (const Uuid& other : company_hub(engine).cached_rosters()) {
    // Already counted from the runtime passed in, which may hold changes that are not saved yet.
    if (other == project->project_id) continue;
    auto loaded = company_state(engine, other);
    if (!loaded) {
      company_log().warn("could not read a project team's state",
                         {kv("project_id", other.to_string()), kv("error", loaded.error().to_string())});
      continue;
    }
    auto at = loaded->state.employees.find(employee);
    if (at == loaded->state.employees.end()) continue;
    out.micros += runtime_spend_today(engine, at->second, today);
    if (at->second.turns_day == today) out.turns += at->second.turns_today;
  }
  return out;
}

std::string display_name(std::string_view name, std::optional<std::string_view> project) {
  if (!project) return std::string(name);
  return fmt::format("{} ({})", name, *project);
}

// Cuts by code points, not bytes, so a character is never split: 200 stay as they are, while 201
// become the first 200 and three dots.
std::string clip_text_200(std::string_view text) {
  if (text::count_code_points(text) <= 200) return std::string(text);
  std::size_t at = 0;
  for (int n = 0; n < 200 && at < text.size(); ++n) {
    // Steps over the lead byte, then over its continuation bytes (those of the form 10xxxxxx); a
    // two-byte "é" moves `at` by 2 but counts once.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at)) + "...";
}

// Rounds to cents for display only, so 1,234,567 micros show as $1.23; limits are compared in
// micros.
std::string dollars(std::int64_t micros) { return fmt::format("${:.2f}", static_cast<double>(micros) / 1'000'000.0); }

}  // namespace wendro::factory
