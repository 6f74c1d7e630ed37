#pragma once
// `wendrod voice-worker`: the process the daemon starts for its local speech work.

#include "daemon/core/process_modes.hpp"
#include "util/error.hpp"

namespace wendro::daemon::voice {

// Serves requests on standard input until it ends (voice/worker/process.hpp).
Result<void> run_voice_worker_mode(const VoiceWorkerArgs& args);

}  // namespace wendro::daemon::voice
