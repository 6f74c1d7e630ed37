/*
 * Holds one stop flag per thread; nested GitStopScope objects must end in reverse order, as each
 * restores its predecessor.
 */
#include "daemon/git/run_stop.hpp"

namespace wendro::daemon::git {

namespace {
thread_local const std::atomic<bool>* t_stop = nullptr;
}  // namespace

const std::atomic<bool>* current_git_stop() { return t_stop; }

GitStopScope::GitStopScope(const std::atomic<bool>* stop) : previous_(t_stop) { t_stop = stop; }
GitStopScope::~GitStopScope() { t_stop = previous_; }

}  // namespace wendro::daemon::git
