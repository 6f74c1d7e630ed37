// The caps of the company rows: the newest messages of a company and notes of an employee.
#include <algorithm>

#include "cluster/state/state_records.hpp"
#include "protocol/peer_message/replication.hpp"

namespace wendro::cluster {

namespace pm = peer_message;

namespace {

// Keeps the newest `keep` records of a group by `created` (equal times: the greater key first).
template <class Created>
void trim_group(Collection& col, const std::string& group, std::size_t keep, Created created) {
  std::vector<std::pair<Timestamp, std::string>> members;
  for (const auto& [key, rec] : col)
    if (rec.group == group) members.emplace_back(created(rec), key);
  if (members.size() <= keep) return;
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a > b; });
  for (std::size_t i = keep; i < members.size(); ++i) col.erase(members[i].second);
}

}  // namespace

std::string memory_group(const Uuid& company, const std::string& employee) { return company.to_string() + "/" + employee; }

void trim_company_messages(StateRecords& r, const Uuid& company) {
  trim_group(r.of(RecordClass::CompanyMessages), company.to_string(), kCompanyMessagesKept,
             [](const StoredRecord& rec) { return rec.stamp; });
}

void trim_company_memory(StateRecords& r, const Uuid& company, const std::string& employee) {
  // The stamp kept is `updated_at`; the cap goes by creation time.
  trim_group(r.of(RecordClass::CompanyMemory), memory_group(company, employee), kCompanyMemoryKept,
             [](const StoredRecord& rec) { return rec.upsert.get<pm::CompanyMemoryUpserted>()->note.created_at; });
}

}  // namespace wendro::cluster
