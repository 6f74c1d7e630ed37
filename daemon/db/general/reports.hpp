#pragma once
// db/reports: reports posted by agents, tasks and factory runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/tables/row_readers.hpp"

namespace wendro::db {

Result<std::optional<ReportRow>> load_report(Database& db, std::string_view id);
// Replaces the whole row.
Result<void> save_report(Database& db, const ReportRow& report);
// Newest first.
Result<std::vector<ReportRow>> load_reports(Database& db, const ReportFilter& filter,
                                            const std::optional<std::int64_t>& before_ms, std::uint32_t limit);
Result<bool> delete_report(Database& db, std::string_view id);
// Deletes unpinned reports older than the cutoff and, per task, beyond its newest `keep`.
Result<std::vector<std::string>> prune_reports(Database& db, std::int64_t cutoff_ms, std::uint32_t keep_per_task);
Result<std::vector<std::string>> load_report_tags(Database& db);
// Marks the unread reports the filter selects; their ids.
Result<std::vector<std::string>> set_reports_read(Database& db, const ReportFilter& filter);
// The unread reports that are not archived, of the scope's account when it names one (only its
// account fields are read).
Result<std::uint32_t> count_unread_reports(Database& db, const ReportFilter& scope = {});

}  // namespace wendro::db
