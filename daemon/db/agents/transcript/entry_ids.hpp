#pragma once
// Entry ids of the transcript lines this node appends: fresh random (version 4) UUIDs.

#include <span>
#include <vector>

#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::db {

// One fresh random id. `at` is the line's time; the stored form takes nothing of it.
Uuid new_transcript_entry_id(Timestamp at);
// One id per time.
std::vector<Uuid> new_transcript_entry_ids(std::span<const Timestamp> times);

}  // namespace wendro::db
