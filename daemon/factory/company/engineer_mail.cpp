/*
 * Empties the engine's ledger mail in one go and turns each entry into a company message, posted
 * into its project's stored state. The recipient is looked up in the project's team: one employee
 * by exact name, or the whole team for the `*` name. Each message does its own load, change and
 * store, so one that is dropped or fails leaves the rest of the queue to go on. The loop is woken
 * once, after the last message.
 */
#include "daemon/factory/company/engineer_mail.hpp"

#include "daemon/db/factory/company.hpp"
#include "daemon/factory/company/folder_team.hpp"
#include "daemon/factory/company/state.hpp"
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
  CompanyHub& hub = company_hub(engine);
  for (const FactoryEngine::LedgerMail& mail : queue) {
    // The colleagues the run's brief offered: only a folder project's team takes messages here.
    std::vector<RosterEmployee> team;
    // A message without a project and one whose project does not load both leave the team empty,
    // so they end in the same drop below.
    if (mail.project_id)
      if (auto project = load_project(engine, *mail.project_id); project && *project) team = project_team_members(engine, **project);
    if (team.empty()) {
      company_log().info("factory engineer message dropped: the project has no team here",
                         {kv("item_id", mail.item_id.to_string()), kv("to", mail.to)});
      continue;
    }
    const bool everyone = mail.to == kEveryColleague;
    const auto named = std::ranges::find_if(team, [&](const RosterEmployee& e) { return e.name == mail.to; });
    if (!everyone && named == team.end()) {
      company_log().info("factory engineer message dropped: no such colleague",
                         {kv("item_id", mail.item_id.to_string()), kv("to", mail.to)});
      continue;
    }
    // The message names the colleague as the engineer wrote it; it goes into the inbox of the
    // employee of that name, or of everyone.
    auto lock = hub.state_lock();
    // The lock is taken afresh for each message and held from this load to the store, so a writer
    // that takes the same lock cannot change the state in between and have its change overwritten.
    auto loaded = company_state(engine, *mail.project_id);
    Result<void> saved = loaded ? Result<void>{} : Result<void>(std::unexpected(std::move(loaded.error())));
    if (loaded) {
      const std::vector<RosterEmployee> none;
      const Uuid id = post_company_message(*loaded, *mail.project_id, "item:" + mail.item_id.to_string(), mail.to, mail.text,
                                           std::nullopt, 0, everyone ? team : none, Timestamp::now())
                          .id;
      // `named` can be dereferenced here: the check above has already dropped a message to a
      // single colleague that matched nobody.
      if (!everyone) runtime_of(loaded->state, named->id).inbox.push_back(id);
      saved = upsert_company_state(engine, *mail.project_id, *loaded);
    }
    if (!saved)
      company_log().warn("could not post a factory engineer's message",
                         {kv("item_id", mail.item_id.to_string()), kv("error", saved.error().to_string())});
  }
  engine.wake().notify();
}

}  // namespace wendro::factory
