#pragma once
// ReportStore::run_db, kept out of the declarations.

#include <exception>

#include "util/run_blocking.hpp"

namespace wendro::daemon::reports {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&, db::Database&>> ReportStore::run_db(F call) const {
  using R = std::invoke_result_t<F&, db::Database&>;
  auto db = db_;
  // Named first: GCC 12 mishandles a capturing temporary inside a co_await argument.
  auto job = [db, call = std::move(call)]() mutable -> R {
    if (!db) return fail("report database task panicked");
    try {
      return call(*db);
    } catch (const std::exception& e) {
      return std::unexpected(Error(e.what()).context("report database task panicked"));
    }
  };
  R out = co_await run_blocking(*blocking_, std::move(job));
  co_return out;
}

}  // namespace wendro::daemon::reports
