/*
 * Connects the report store to the database, to the staged uploads and to the scheduler's finished
 * runs. start_task_failure_reports works with the store kept in state.reports, so
 * build_report_store must run first and its result be stored there.
 */
#include "daemon/startup/wiring/report.hpp"

#include "daemon/core/spawn_logged.hpp"
#include "daemon/reports/task_failure_reports.hpp"
#include "daemon/session_files/staging.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/startup/config.hpp"

namespace wendro::daemon {

std::shared_ptr<reports::ReportStore> build_report_store(boost::asio::thread_pool& blocking,
                                                         const std::filesystem::path& data_dir, const ServerState& state) {
  // Without a database there is no store; callers must expect null, as start_task_failure_reports
  // does.
  if (!state.db) return nullptr;
  reports::StagedUploads uploads;
  uploads.resolve = [data_dir](const Uuid& upload_id) -> Result<reports::StagedFile> {
    auto staged = session_files::resolve_uploaded_file(data_dir, upload_id);
    if (!staged) return std::unexpected(std::move(staged.error()));
    std::error_code ec;
    // The error_code overload does not throw, so a file that vanished after it was resolved gives
    // an error naming its path.
    const auto size = std::filesystem::file_size(staged->path, ec);
    if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("failed to read {}", staged->path.string())));
    return reports::StagedFile{staged->upload_id, staged->path, size};
  };
  uploads.remove = [](const reports::StagedFile& file) {
    session_files::remove_staged_upload(session_files::StagedUpload{file.upload_id, file.path});
  };
  auto store = reports::open_report_store(state.db, data_dir / "reports", blocking, std::move(uploads));
  std::optional<Uuid> node;
  if (state.config && state.config->loaded && state.config->loaded->cluster) node = state.config->loaded->cluster->node_id;
  store->set_local_node_id(node);
  return store;
}

void start_task_failure_reports(const boost::asio::any_io_executor& executor, const ServerState& state) {
  if (!state.reports || !state.scheduler) return;
  // The subscription is taken here, while the arguments are evaluated, and not when the spawned
  // task first runs.
  spawn_logged(executor, "task failure reports",
               reports::task_failure_listener(state.scheduler->subscribe_run_finished(), state.reports));
}

}  // namespace wendro::daemon
