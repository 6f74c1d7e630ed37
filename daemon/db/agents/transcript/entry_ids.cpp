/*
 * Makes random ids for new transcript lines; the batch form reads only how many times there are,
 * not their values.
 */
#include "daemon/db/agents/transcript/entry_ids.hpp"

namespace wendro::db {

Uuid new_transcript_entry_id(Timestamp) { return Uuid::v4(); }

std::vector<Uuid> new_transcript_entry_ids(std::span<const Timestamp> times) {
  std::vector<Uuid> out;
  out.reserve(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) out.push_back(Uuid::v4());
  return out;
}

}  // namespace wendro::db
