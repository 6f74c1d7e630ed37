#include "daemon/session/persist.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/db/sessions/sessions.hpp"

namespace wendro::daemon::session {
namespace {

const Log& log() {
  static const Log l("wendro_daemon::session::persist");
  return l;
}

bool nothing_pending(db::SharedPendingOutput& pending) {
  std::lock_guard lock(pending.mutex);
  return pending.buffer.entries.size() == pending.buffer.persisted;
}

void run_worker(std::stop_token stop, const std::string& session_id, db::SharedPendingOutput& pending, WakeSignal& wake,
                db::Database& db) {
  bool coalesce;
  {
    std::lock_guard lock(pending.mutex);
    coalesce = pending.buffer.coalesce;
  }
  const auto period = coalesce ? std::chrono::steady_clock::duration(kTerminalPersistPeriod)
                               : std::chrono::steady_clock::duration(kSdkPersistPeriod);
  // A wake-up does not move the timer's schedule.
  auto next_tick = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_tick) wake.wait_for(next_tick - now);
    if (stop.stop_requested()) return;
    while (next_tick <= std::chrono::steady_clock::now()) next_tick += period;
    if (nothing_pending(pending)) continue;
    try {
      if (auto written = db::append_session_output(db, session_id, pending); !written)
        log().warn("failed to persist session output; retained for retry",
                   {kv("session_id", session_id), kv("error", written.error().to_string())});
    } catch (const std::exception& e) {
      log().warn("output persistence worker failed; retained for retry", {kv("session_id", session_id), kv("error", e.what())});
    }
  }
}

}  // namespace

OutputPersistWorker::OutputPersistWorker(std::string session_id, std::shared_ptr<db::SharedPendingOutput> pending,
                                         std::shared_ptr<WakeSignal> wake, db::DatabaseHandle db)
    : wake_(wake) {
  thread_ = std::jthread([id = std::move(session_id), pending = std::move(pending), wake = std::move(wake),
                          db = std::move(db)](std::stop_token stop) { run_worker(stop, id, *pending, *wake, *db); });
}

OutputPersistWorker::~OutputPersistWorker() { abort(); }

void OutputPersistWorker::abort() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  wake_->notify();
  thread_.join();
}

}  // namespace wendro::daemon::session
