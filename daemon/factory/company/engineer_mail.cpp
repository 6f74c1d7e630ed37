#include "daemon/factory/company/engineer_mail.hpp"

#include "daemon/db/factory/company.hpp"
#include "daemon/factory/company/folder_team.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "protocol/company/company.hpp"
#include "protocol/rec/rec.hpp"
#include "util/log/log.hpp"

namespace wendro::factory {
namespace {

using log::kv;

const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

}  // namespace

void deliver_engineer_messages(const FactoryEngine& engine) {
  std::vector<FactoryEngine::LedgerMail> queue = engine.take_ledger_mail();
  if (queue.empty()) return;
  auto db = engine.store();
  for (const FactoryEngine::LedgerMail& mail : queue) {
    // An organisation's company keeps its roster in its own repository, which this node does
    // not read: only a folder project's team takes messages here.
    std::vector<RosterEmployee> team;
    if (db && mail.project_id)
      if (auto project = load_project(engine, *mail.project_id); project && *project && !(*project)->removed)
        team = folder_team_roster(engine, **project).employees;
    if (team.empty()) {
      company_log().info("factory engineer message dropped: the project has no team here",
                         {kv("item_id", mail.item_id.to_string()), kv("to", mail.to)});
      continue;
    }
    const bool everyone = mail.to == kEveryColleague;
    const bool member = everyone || std::ranges::any_of(team, [&](const RosterEmployee& e) { return e.name == mail.to; });
    if (!member) {
      company_log().info("factory engineer message dropped: no such colleague",
                         {kv("item_id", mail.item_id.to_string()), kv("to", mail.to)});
      continue;
    }
    CompanyMessageRecord record;
    record.company_id = *mail.project_id;
    record.message = {Uuid::v4(), "item:" + mail.item_id.to_string(), mail.to, mail.text, std::nullopt, Timestamp::now()};
    if (auto saved = db::save_company_message(**db, rec::to_value(record)); !saved)
      company_log().warn("could not post a factory engineer's message",
                         {kv("item_id", mail.item_id.to_string()), kv("error", saved.error().to_string())});
  }
  engine.wake().notify();
}

}  // namespace wendro::factory
