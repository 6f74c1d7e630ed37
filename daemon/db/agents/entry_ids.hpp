#pragma once
// Entry ids of the transcript lines this node appends.

#include <span>
#include <vector>

#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::db {

// A version-7 UUID: the milliseconds of `at` since 1970 (big-endian, 48 bits), then 74 random
// bits. Ids that grow with time keep the store's unique index on entry ids appending at its
// end: random ids cost one rewritten index page per line once a transcript is large.
Uuid new_transcript_entry_id(Timestamp at);
// One id per time, with the random bits of all of them read from the OS at once.
std::vector<Uuid> new_transcript_entry_ids(std::span<const Timestamp> times);

}  // namespace wendro::db
