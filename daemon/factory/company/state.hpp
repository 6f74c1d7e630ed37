#pragma once
// What the company code keeps beside the engine: the company state lock, the turns being
// started, the agents whose turn ended, each company's configuration error and its last loaded
// roster; and the company's stored state read and written as one piece (its state document,
// its board messages and its employees' memory notes).

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/factory/company/roster.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/company/company.hpp"
#include "protocol/company/state.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/notification/notification_record.hpp"
#include "util/error.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxCompanyMessages = 500;
inline constexpr std::size_t kMaxMemoryNotes = 40;
inline constexpr std::uint8_t kHopLimit = 6;

// A company as a pass or a request finds it: for a folder project, the folder team's roster as
// that project sees it.
struct CompanyConfig {
  CompanyScope scope;
  Uuid company_id;
  std::string repo;  // the folder project's name
  std::optional<Roster> roster;
  std::map<std::string, std::string> roles;  // role path -> prompt
  std::optional<std::string> config_error;
  bool roster_missing = false;
  std::optional<FactoryProject> project;
  // An organisation's company only: its rules file as last read (kept when it does not load)
  // and why it is not usable, the role paths whose prompt could not be shown (too long or not
  // read), and when the record was read.
  std::optional<std::string> factory_toml;
  std::optional<std::string> factory_toml_error;
  std::set<std::string> unshown_roles;
  std::chrono::steady_clock::time_point loaded_at{};
};

Uuid scope_id(const CompanyScope& scope);

class CompanyHub {
 public:
  // The company state lock: every read-change-store of a company's state holds it, and nothing
  // awaits under it.
  std::unique_lock<std::mutex> state_lock() const { return std::unique_lock(state_mutex_); }

  // --- "company lock": the turns being started ("{company}:{employee}"), the agents whose
  // turn ended and each company's configuration error.
  bool try_mark_turn(const std::string& key) const;
  void clear_turn(const std::string& key) const;
  std::set<std::string> turns_starting() const;
  void note_ended(const Uuid& agent) const;
  // Takes those of `agents` that ended.
  std::set<Uuid> take_ended(const std::set<Uuid>& agents) const;
  // True when the error changed.
  bool set_company_hold(const Uuid& company, std::optional<std::string> error) const;
  std::optional<std::string> company_hold(const Uuid& company) const;

  // True the first time a company is asked for since the daemon started: its turns that were
  // pending then were cut off by the stop.
  bool first_pass(const Uuid& company) const;

  // --- "company roster lock": the last roster each company loaded.
  void cache_roster(const CompanyConfig& config) const;
  std::optional<CompanyConfig> cached_roster(const Uuid& company) const;
  std::vector<Uuid> cached_rosters() const;

  // --- The owner's notifications (unbound: dropped).
  void bind_notifications(std::function<void(NotificationRecord)> sink);
  void post_notification(std::string_view kind, std::string title, std::string body) const;

 private:
  mutable std::mutex state_mutex_;
  mutable std::mutex lock_;
  mutable std::set<std::string> starting_;
  mutable std::set<Uuid> ended_;
  mutable std::map<Uuid, std::string> holds_;
  mutable std::set<Uuid> passed_;
  mutable std::mutex roster_mutex_;
  mutable std::map<Uuid, CompanyConfig> rosters_;
  mutable std::mutex sink_mutex_;
  std::function<void(NotificationRecord)> sink_;
};

// The engine's company hub, made on first use and kept while the process runs.
CompanyHub& company_hub(const FactoryEngine& engine);

std::string turn_key(const Uuid& company, std::string_view employee);

// A company's stored state as one piece, with what a change adds to its messages and notes.
struct LoadedCompany {
  CompanyState state;
  std::vector<CompanyMessageRecord> messages;  // oldest first
  std::vector<CompanyMemoryNote> memory;       // oldest first
  std::vector<CompanyMessageRecord> new_messages;
  std::vector<CompanyMemoryNote> new_memory;
};

// A missing row reads as an empty state.
Result<LoadedCompany> company_state(const FactoryEngine& engine, const Uuid& company);
// The new messages and notes first, then the state document.
Result<void> upsert_company_state(const FactoryEngine& engine, const Uuid& company, LoadedCompany& loaded);

Runtime& runtime_of(CompanyState& state, const std::string& employee);

// A new board message: kept (the newest 500), and queued in the inbox of `to`, or of everyone
// but the sender for "*"; ids no longer kept leave every inbox.
const CompanyMessage& post_company_message(LoadedCompany& company, const Uuid& company_id, std::string from, std::string to,
                                           std::string text, std::optional<Uuid> about, std::uint8_t hops,
                                           const std::vector<RosterEmployee>& roster, Timestamp now);
// A new memory note (the newest 40 of the employee are kept).
void add_company_memory_note(LoadedCompany& company, const Uuid& company_id, const std::string& employee, std::string text,
                             Timestamp now);

// A turn that failed: what it carried goes back to the queues, a counted turn off the day's
// count, and the retry waits 30 s doubled per earlier failure, at most 1,800 s.
void record_failed_turn(Runtime& runtime, std::string error, Timestamp now);
std::int64_t retry_pause_seconds(std::uint32_t earlier_failures);

// The smallest hop count of the stored messages of `inbox`; 0 when none is stored.
std::uint8_t inbox_hops(const LoadedCompany& company, const std::vector<Uuid>& inbox);

// Whether an employee of a cached company has `agent` as its agent.
bool is_employee_agent(const FactoryEngine& engine, const Uuid& agent);
// The loop learned that `agent`'s turn ended: none when it is no employee's agent; false while
// its transcript still shows the turn open (the loop looks again), true once it is noted.
std::optional<bool> note_employee_turn_done(const FactoryEngine& engine, const Uuid& agent);

// Whether the employee's agent reached 180,000 tokens of context (a read error counts as not).
bool employee_agent_is_large(const FactoryEngine& engine, const Uuid& company, const std::string& employee,
                             const Runtime& runtime);

}  // namespace wendro::factory
