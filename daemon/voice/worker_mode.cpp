/*
 * Hands the folder and thread count to the worker's run function and returns its result.
 */
#include "daemon/voice/worker_mode.hpp"

#include "voice/worker/process.hpp"

namespace wendro::daemon::voice {

Result<void> run_voice_worker_mode(const VoiceWorkerArgs& args) { return wendro::voice::run_voice_worker(args.dir, args.threads); }

}  // namespace wendro::daemon::voice
