/*
 * Holds what passes and requests share about running companies, in memory and in the store. A
 * change loads a company as one LoadedCompany, edits it through the helpers here (messages, memory
 * notes, failed turns) and hands it to upsert_company_state; that whole sequence needs the hub's
 * state lock, which these functions do not take themselves. The hub, one per engine, guards its
 * turn marks, its rosters and its notification sink with separate mutexes. When an agent's turn
 * ends, note_employee_turn_done records it in the hub and wakes the engine, and take_ended hands
 * it over later.
 */
#include "daemon/factory/company/state.hpp"

#include <algorithm>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/factory/company.hpp"
#include "daemon/factory/company/org/org_roster.hpp"
#include "daemon/factory/runs/context_watch.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"

namespace wendro::factory {
namespace {

using log::kv;

constexpr std::uint64_t kLargeAgentTokens = 180000;

const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

// Equal times fall back to the id text, so a sort here gives the same order as a load from the
// store.
bool message_before(const CompanyMessageRecord& a, const CompanyMessageRecord& b) {
  if (a.message.created_at != b.message.created_at) return a.message.created_at < b.message.created_at;
  return a.message.id.to_string() < b.message.id.to_string();
}

}  // namespace

// One id serves as the company id for both kinds of scope: the project's or the account's. A scope
// that holds neither kind would make std::get throw.
Uuid scope_id(const CompanyScope& scope) {
  if (const auto* p = std::get_if<CompanyScope::Project>(&scope.v)) return p->project_id;
  return std::get<CompanyScope::Organization>(scope.v).account_id;
}

// insert reports whether the key was new, so of two callers starting the same turn just one gets
// true. That caller has to call clear_turn, or the key stays marked while the hub lives and later
// attempts get false.
bool CompanyHub::try_mark_turn(const std::string& key) const {
  std::lock_guard l(lock_);
  return starting_.insert(key).second;
}
void CompanyHub::clear_turn(const std::string& key) const {
  std::lock_guard l(lock_);
  starting_.erase(key);
}
std::set<std::string> CompanyHub::turns_starting() const {
  std::lock_guard l(lock_);
  return starting_;
}
void CompanyHub::note_ended(const Uuid& agent) const {
  std::lock_guard l(lock_);
  ended_.insert(agent);
}
// An agent's end is handed out once, since erase both tests for it and removes it. Ended agents
// outside `agents` stay noted for a later call that asks for them.
std::set<Uuid> CompanyHub::take_ended(const std::set<Uuid>& agents) const {
  std::lock_guard l(lock_);
  std::set<Uuid> out;
  for (const Uuid& a : agents)
    if (ended_.erase(a)) out.insert(a);
  return out;
}
// No error lifts the hold. The result tells a change from a repeat: setting the same text twice
// gives true, then false, and lifting a hold that is not there gives false.
bool CompanyHub::set_company_hold(const Uuid& company, std::optional<std::string> error) const {
  std::lock_guard l(lock_);
  auto at = holds_.find(company);
  if (!error) {
    if (at == holds_.end()) return false;
    holds_.erase(at);
    return true;
  }
  if (at != holds_.end() && at->second == *error) return false;
  holds_[company] = std::move(*error);
  return true;
}
std::optional<std::string> CompanyHub::company_hold(const Uuid& company) const {
  std::lock_guard l(lock_);
  auto at = holds_.find(company);
  if (at == holds_.end()) return std::nullopt;
  return at->second;
}

// Asking is what sets the mark, so a caller that gets true has to act on it; the next call for
// that company gives false.
bool CompanyHub::first_pass(const Uuid& company) const {
  std::lock_guard l(lock_);
  return passed_.insert(company).second;
}

void CompanyHub::cache_roster(const CompanyConfig& config) const {
  std::lock_guard l(roster_mutex_);
  rosters_.insert_or_assign(config.company_id, config);
}
std::optional<CompanyConfig> CompanyHub::cached_roster(const Uuid& company) const {
  std::lock_guard l(roster_mutex_);
  auto at = rosters_.find(company);
  if (at == rosters_.end()) return std::nullopt;
  return at->second;
}
std::vector<Uuid> CompanyHub::cached_rosters() const {
  std::lock_guard l(roster_mutex_);
  std::vector<Uuid> out;
  for (const auto& [id, config] : rosters_) out.push_back(id);
  return out;
}

void CompanyHub::bind_notifications(std::function<void(NotificationRecord)> sink) {
  std::lock_guard l(sink_mutex_);
  sink_ = std::move(sink);
}
void CompanyHub::post_notification(std::string_view kind, std::string title, std::string body) const {
  std::function<void(NotificationRecord)> sink;
  {
    // The sink is copied under the mutex and called after its release, so a slow sink does not
    // hold up bind_notifications and one that calls it does not deadlock.
    std::lock_guard l(sink_mutex_);
    sink = sink_;
  }
  if (!sink) return;
  NotificationRecord record;
  record.id = Uuid::v4().to_string();
  record.created_at_ms = Timestamp::now().unix_ms();
  record.kind = std::string(kind);
  record.title = std::move(title);
  record.body = std::move(body);
  sink(std::move(record));
}

CompanyHub& company_hub(const FactoryEngine& engine) {
  static std::mutex mutex;
  // Keyed by the engine's address and never freed, so the hubs outlive static destruction at exit.
  // References handed out stay valid when hubs for other engines are added.
  static std::map<const FactoryEngine*, std::unique_ptr<CompanyHub>>* hubs = new std::map<const FactoryEngine*, std::unique_ptr<CompanyHub>>();
  std::lock_guard l(mutex);
  auto& hub = (*hubs)[&engine];
  if (!hub) hub = std::make_unique<CompanyHub>();
  return *hub;
}

std::string turn_key(const Uuid& company, std::string_view employee) { return company.to_string() + ":" + std::string(employee); }

Result<LoadedCompany> company_state(const FactoryEngine& engine, const Uuid& company) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  const std::string id = company.to_string();
  LoadedCompany out;
  auto text = db::load_company_state(**db, id);
  if (!text) return std::unexpected(std::move(text.error()));
  // No row leaves the default state, but a row that does not parse is an error: taking it for
  // empty would let the next upsert write over it.
  if (*text) {
    auto doc = json::parse(**text);
    if (!doc) return fail("invalid company state");
    auto state = rec::read<CompanyState>(*doc);
    if (!state) return std::unexpected(std::move(state.error()).context("invalid company state"));
    out.state = std::move(*state);
  }
  auto messages = db::load_company_messages(**db, id);
  if (!messages) return std::unexpected(std::move(messages.error()));
  // The store hands them over oldest first, equal times by id.
  out.messages.reserve(messages->size());
  // A message that does not read is skipped instead of failing the whole load; notes below are
  // treated the same way.
  for (const json::Value& v : *messages)
    if (auto m = rec::read<CompanyMessageRecord>(v)) out.messages.push_back(std::move(*m));
  auto memory = db::load_company_memory(**db, id);
  if (!memory) return std::unexpected(std::move(memory.error()));
  for (const json::Value& v : *memory)
    if (auto n = rec::read<CompanyMemoryNote>(v); n && !n->removed) out.memory.push_back(std::move(*n));
  return out;
}

// The inboxes in the state document hold message ids, so the document goes last: a failure before
// it does not leave a stored inbox naming messages that were not saved. Each pending list is
// cleared after all its entries are saved; on an error it stays whole, and a repeated call hands
// its entries to the store again.
Result<void> upsert_company_state(const FactoryEngine& engine, const Uuid& company, LoadedCompany& loaded) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  for (const CompanyMessageRecord& m : loaded.new_messages)
    if (auto r = db::save_company_message(**db, rec::to_value(m)); !r) return r;
  loaded.new_messages.clear();
  for (const CompanyMemoryNote& n : loaded.new_memory)
    if (auto r = db::save_company_memory_note(**db, rec::to_value(n)); !r) return r;
  loaded.new_memory.clear();
  const std::string text = json::to_compact(rec::to_value(loaded.state));
  return db::save_company_state(**db, company.to_string(), text);
}

// The first lookup creates the entry with a fresh link_id; later ones return the same entry and
// leave link_id alone.
Runtime& runtime_of(CompanyState& state, const std::string& employee) {
  auto [at, fresh] = state.employees.try_emplace(employee);
  if (fresh) at->second.link_id = Uuid::v4();
  return at->second;
}

const CompanyMessage& post_company_message(LoadedCompany& company, const Uuid& company_id, std::string from, std::string to,
                                           std::string text, std::optional<Uuid> about, std::uint8_t hops,
                                           const std::vector<RosterEmployee>& roster, Timestamp now) {
  CompanyMessageRecord record;
  record.company_id = company_id;
  record.message = CompanyMessage{Uuid::v4(), std::move(from), std::move(to), std::move(text), about, now};
  record.hops = hops;
  const CompanyMessage& m = record.message;
  // With a roster of lead, dev and qa, "*" from lead reaches dev and qa. A recipient that matches
  // no roster id, such as "owner", is queued nowhere, and the message just stands on the board.
  for (const RosterEmployee& e : roster)
    if ((m.to == "*" && e.id != m.from) || e.id == m.to) runtime_of(company.state, e.id).inbox.push_back(m.id);
  company.new_messages.push_back(record);
  company.messages.push_back(std::move(record));
  if (company.messages.size() > kMaxCompanyMessages) {
    // A new message is normally the newest; only one dated earlier needs the list sorted again.
    if (company.messages.size() > 1 && message_before(company.messages.back(), company.messages[company.messages.size() - 2]))
      std::stable_sort(company.messages.begin(), company.messages.end(), message_before);
    // 501 messages give a drop of 1, taken from the oldest end. The ids also leave turn_inbox, or
    // a failed turn would put a dropped message back in the inbox.
    const std::size_t drop = company.messages.size() - kMaxCompanyMessages;
    std::set<Uuid> gone;
    for (std::size_t i = 0; i < drop; ++i) gone.insert(company.messages[i].message.id);
    company.messages.erase(company.messages.begin(), company.messages.begin() + static_cast<std::ptrdiff_t>(drop));
    for (auto& [id, rt] : company.state.employees) {
      std::erase_if(rt.inbox, [&](const Uuid& u) { return gone.contains(u); });
      std::erase_if(rt.turn_inbox, [&](const Uuid& u) { return gone.contains(u); });
    }
  }
  // Returned from new_messages because the copy in messages can move in the sort or be dropped.
  // The reference holds until new_messages next grows or is cleared.
  return company.new_messages.back().message;
}

void add_company_memory_note(LoadedCompany& company, const Uuid& company_id, const std::string& employee, std::string text,
                             Timestamp now) {
  CompanyMemoryNote note{Uuid::v4(), company_id, employee, std::move(text), false, now, now};
  company.new_memory.push_back(note);
  company.memory.push_back(std::move(note));
  std::size_t mine = 0;
  for (auto it = company.memory.rbegin(); it != company.memory.rend(); ++it)
    if (it->employee_id == employee) ++mine;
  // Erases from the oldest end until the employee is back at the limit: with 41 notes of its own
  // the first one goes. Other employees' notes are stepped over and do not count.
  for (auto it = company.memory.begin(); mine > kMaxMemoryNotes && it != company.memory.end();) {
    if (it->employee_id == employee) {
      it = company.memory.erase(it);
      --mine;
    } else {
      ++it;
    }
  }
}

// The shift is capped at 16 because shifting a 64-bit value by 64 or more is undefined. 5 earlier
// failures give 30 << 5 = 960 s; 6 give 1,920 s, cut to 1,800.
std::int64_t retry_pause_seconds(std::uint32_t earlier_failures) {
  const std::uint32_t shift = std::min<std::uint32_t>(earlier_failures, 16);
  return std::min<std::int64_t>(std::int64_t{30} << shift, 1800);
}

void record_failed_turn(Runtime& r, std::string error, Timestamp now) {
  // What the turn carried goes in front of what arrived meanwhile: a turn with messages a and b,
  // and c queued since, leaves a, b, c.
  r.inbox.insert(r.inbox.begin(), r.turn_inbox.begin(), r.turn_inbox.end());
  r.answers.insert(r.answers.begin(), r.turn_answers.begin(), r.turn_answers.end());
  for (std::string& n : r.turn_notices)
    if (std::ranges::find(r.notices, n) == r.notices.end()) r.notices.push_back(std::move(n));
  r.turn_inbox.clear();
  r.turn_answers.clear();
  r.turn_notices.clear();
  if (r.turn_counted && r.turns_today > 0) --r.turns_today;
  r.turn_counted = false;
  // The pause takes the count before this failure, so a first failure waits 30 s and a second 60
  // s. The counter stops at its maximum, as wrapping to 0 would bring back the short pause.
  const std::uint32_t earlier = r.failures;
  if (r.failures < UINT32_MAX) ++r.failures;
  r.retry_at = Timestamp(now.seconds() + retry_pause_seconds(earlier), now.nanos());
  r.last_error = std::move(error);
}

std::uint8_t inbox_hops(const LoadedCompany& company, const std::vector<Uuid>& inbox) {
  const std::set<Uuid> wanted(inbox.begin(), inbox.end());
  std::optional<std::uint8_t> least;
  for (const CompanyMessageRecord& m : company.messages)
    if (wanted.contains(m.message.id)) least = std::min<std::uint8_t>(least.value_or(255), m.hops);
  return least.value_or(0);
}

bool is_employee_agent(const FactoryEngine& engine, const Uuid& agent) {
  // The folder teams' companies and the organisations' ones (each in a cache of its own).
  std::vector<Uuid> companies = company_hub(engine).cached_rosters();
  for (const Uuid& account : cached_org_companies(engine))
    if (std::ranges::find(companies, account) == companies.end()) companies.push_back(account);
  // Each call reads every cached company's state from the store until one matches. A company that
  // does not load is passed over, so its employees' agents are not recognised for that call.
  for (const Uuid& company : companies) {
    auto loaded = company_state(engine, company);
    if (!loaded) continue;
    for (const auto& [id, rt] : loaded->state.employees)
      if (rt.agent_id == agent) return true;
  }
  return false;
}

std::optional<bool> note_employee_turn_done(const FactoryEngine& engine, const Uuid& agent) {
  if (!is_employee_agent(engine, agent)) return std::nullopt;
  const auto turns = engine.agent_turns();
  // Without a cut_off check, or with a transcript that is empty or does not load, the turn counts
  // as ended.
  if (turns.cut_off) {
    if (auto db = engine.store()) {
      auto transcript = db::load_agent_with_transcript(**db, agent);
      if (transcript && !transcript->lines.empty() && turns.cut_off(transcript->provider, transcript->lines)) return false;
    }
  }
  // Noted before the wake, so the pass it sets off already finds the agent among the ended ones.
  company_hub(engine).note_ended(agent);
  engine.wake().notify();
  return true;
}

bool employee_agent_is_large(const FactoryEngine& engine, const Uuid& company, const std::string& employee,
                             const Runtime& runtime) {
  if (!runtime.agent_id) return false;
  auto db = engine.store();
  if (!db) return false;
  auto transcript = db::load_agent_with_transcript(**db, *runtime.agent_id);
  if (!transcript) {
    company_log().warn("could not read an employee agent's context",
                       {kv("company", company.to_string()), kv("employee", employee), kv("error", transcript.error().to_string())});
    return false;
  }
  // Searched from the newest line back, and the first line that reports usage decides: a latest
  // figure of 150,000 gives false even if an earlier line had 190,000.
  for (auto it = transcript->lines.rbegin(); it != transcript->lines.rend(); ++it)
    if (auto used = transcript_line_usage(transcript->provider, *it)) return *used >= kLargeAgentTokens;
  return false;
}

}  // namespace wendro::factory
