#pragma once
// The notes synchroniser's memory of what it last exchanged with object storage, kept in
// ".wendro-sync.json" at the root of a vault.

#include <cstdint>
#include <map>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct SyncManifest {
  std::uint32_t version = 1;  // written as 1, not checked on reading
  // A note's path in the vault ("/" between segments) to the lower-case hexadecimal SHA-256
  // of its content as last uploaded or downloaded.
  std::map<std::string, std::string> entries;
};
REC_DECLARE(SyncManifest)

}  // namespace wendro
