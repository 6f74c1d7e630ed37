#pragma once
// The report store of this node: its rows in the node's database, attachment folders under the
// data directory's "reports", staged uploads taken from the session files' staging folder.

#include <filesystem>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/reports/store.hpp"

namespace wendro::daemon {

struct ServerState;

// None without a database.
std::shared_ptr<reports::ReportStore> build_report_store(boost::asio::thread_pool& blocking,
                                                         const std::filesystem::path& data_dir, const ServerState& state);
// The listener that files a report for each task run that failed for good; nothing without a
// report store or a scheduler.
void start_task_failure_reports(const boost::asio::any_io_executor& executor, const ServerState& state);

}  // namespace wendro::daemon

namespace wendro::daemon {

// Report delivery into durable agents over the node's agents (and, in a cluster, their
// routing), its loop started on `executor` and fed the agents' idle events; nothing without a
// report store.
void start_report_delivery(const boost::asio::any_io_executor& executor, ServerState& state);

}  // namespace wendro::daemon
