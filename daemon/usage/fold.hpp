#pragma once
// Pure folds over gathered usage rows: into the buckets of the asked step, into hourly
// activity, and the folder test that gives a row the project whose folder holds its `cwd`.

#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/usage/usage.hpp"

namespace wendro::daemon::usage {

// Rows already on whole buckets come back as they are, in their order; otherwise every row is
// folded into its bucket (identity fields equal) and the result sorted by start, stably.
std::vector<UsageRow> fold_usage_rows(std::vector<UsageRow> rows, std::int64_t bucket_secs);

std::vector<UsageActivity> usage_activity_by_hour(const std::vector<UsageRow>& rows);

// Windows style (case folded) when the folder holds a backslash or a drive colon; trailing
// separators of both are ignored; an empty folder holds nothing.
bool path_is_within(std::string_view path, std::string_view folder);

// The bucket start: rounded down towards negative infinity.
std::int64_t floor_to(std::int64_t t, std::int64_t width);

// 60, 300, 900, 3600 or 86400.
std::int64_t granularity_seconds(UsageGranularity g);

}  // namespace wendro::daemon::usage
