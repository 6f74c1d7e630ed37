#pragma once
// One vault's settings as a client sees them (the storage keys only as flags saying whether
// each is configured), and the direction of a synchronisation a client asks for.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class NotesSyncDirection : std::uint8_t { Pull, Push, Both };
REC_DECLARE(NotesSyncDirection)

struct NotesSettings {
  std::string vault_id;
  std::string name;
  bool held = false;  // the answering node keeps the vault
  std::vector<std::string> nodes;
  bool configured = false;
  bool enabled = false;  // the configured switch alone
  std::optional<std::string> local_dir;
  std::optional<std::string> user;
  std::string resolved_dir;  // the folder used, also when none is configured
  std::optional<std::string> bucket;
  std::optional<std::string> prefix;
  std::optional<std::string> endpoint;
  std::optional<std::string> region;
  bool access_key_set = false;
  bool secret_key_set = false;
  std::uint64_t sync_interval_secs = 0;
  bool sync_enabled = false;  // enabled and a bucket is set
};
REC_DECLARE(NotesSettings)

}  // namespace wendro
