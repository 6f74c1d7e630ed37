/*
 * Builds ids that sort by time: six bytes of milliseconds, then ten bytes from the system's random
 * source, with the version and variant bits written over the latter. The batch form fetches all
 * its randomness first and gives each id its own ten bytes.
 */
#include "daemon/db/agents/entry_ids.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wendro::db {

namespace {

// The OS random source, as Uuid::v4 reads it: without it every id would be guessable.
void fill_random(std::uint8_t* out, std::size_t size) {
  for (std::size_t got = 0; got < size;) {
    // May return fewer bytes than asked for, so the loop advances by the count received; an
    // interrupted call is retried from the same place.
    const ssize_t n = ::getrandom(out + got, std::min<std::size_t>(size - got, 256), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "fatal: getrandom failed: %s\n", std::strerror(errno));
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
}

// Bytes 6 to 15 of `random` (the first six are the time's).
Uuid id_at(Timestamp at, const std::uint8_t* random) {
  std::array<std::uint8_t, 16> bytes{};
  // Seconds before 1970 count as 0. For example, 2 s and 5000000 ns give 2005 ms.
  const std::int64_t ms = std::max<std::int64_t>(0, at.seconds()) * 1000 + at.nanos() / 1000000;
  // Highest byte first: i = 0 shifts by 40 bits, i = 5 by none.
  for (std::size_t i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  std::memcpy(bytes.data() + 6, random, 10);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x70);  // version 7
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC variant
  return Uuid(bytes);
}

}  // namespace

Uuid new_transcript_entry_id(Timestamp at) {
  std::uint8_t random[10];
  fill_random(random, sizeof random);
  return id_at(at, random);
}

std::vector<Uuid> new_transcript_entry_ids(std::span<const Timestamp> times) {
  std::vector<std::uint8_t> random(times.size() * 10);
  fill_random(random.data(), random.size());
  std::vector<Uuid> out;
  out.reserve(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) out.push_back(id_at(times[i], random.data() + 10 * i));
  return out;
}

}  // namespace wendro::db
