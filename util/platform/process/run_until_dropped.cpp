/*
 * Keeps one stop-flag pointer per thread; each scope saves the pointer it finds and restores it,
 * so scopes can nest.
 */
#include "util/platform/process/run_until_dropped.hpp"

namespace wendro::platform {

namespace {
thread_local const std::atomic<bool>* t_stop = nullptr;
}  // namespace

const std::atomic<bool>* current_run_stop() { return t_stop; }

RunStopScope::RunStopScope(const std::atomic<bool>* stop) : previous_(t_stop) { t_stop = stop; }
RunStopScope::~RunStopScope() { t_stop = previous_; }

}  // namespace wendro::platform
