#pragma once
// What a node reports about its voice: every catalogue asset with its install state, the
// settings (the defaults when they do not load), the install under way and the last error.

#include <optional>
#include <string>

#include "daemon/voice/service.hpp"
#include "protocol/voice/voice_records.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::voice {

// Never fails: a broken settings file shows as the defaults with its error, unless the last
// install failed, whose error wins.
VoiceNodeStatus build_voice_node_status(const VoiceService& service, std::optional<Uuid> node_id, std::string node_name);

}  // namespace wendro::daemon::voice
