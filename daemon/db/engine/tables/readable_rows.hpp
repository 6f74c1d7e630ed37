#pragma once
// Loads of whole tables that keep every row they can read: one unreadable row costs that row
// and a warning, not the load.

#include <string>
#include <string_view>

#include "daemon/core/logging.hpp"
#include "daemon/db/engine/sql.hpp"

namespace wendro::db {

// Steps `st` to its end, reading each row with `read` (a Result) and handing what it read to
// `keep`. A failing first step is the error, under `query_context`. A later failing step ends
// the load early and an unreadable row is left out, each with the warning
// "skipping malformed <what> row" with the error as a field.
template <class Read, class Keep>
Result<void> load_readable_rows(Statement& st, const daemon::Log& log, std::string_view what, const char* query_context,
                                Read read, Keep keep) {
  for (bool first = true;; first = false) {
    auto more = st.step();
    if (!more) {
      if (first) return fail_with(more, query_context);
      log.warn("skipping malformed " + std::string(what) + " row", {daemon::kv("error", more.error().to_string())});
      return {};
    }
    if (!*more) return {};
    auto row = read(st);
    if (!row) {
      log.warn("skipping malformed " + std::string(what) + " row", {daemon::kv("error", row.error().to_string())});
      continue;
    }
    keep(std::move(*row));
  }
}

}  // namespace wendro::db
