#pragma once
// Statements run once for their effect: prepared, bound, stepped to the end. A failing
// prepare or run is the error under the caller's context, or as it is without one.

#include <cstdint>
#include <source_location>

#include "daemon/db/engine/timed_lock.hpp"

namespace wendro::db {

template <class T>
std::unexpected<Error> fail_under(const Result<T>& r, const char* context) {
  return context ? fail_with(r, context) : pass_error(r);
}

// The binder of a statement without parameters.
inline constexpr auto no_params = [](Statement&) {};

// On a connection already held; `bind` binds the parameters.
template <class Bind>
Result<void> run_statement(Connection& c, Sql sql, const char* context, Bind bind) {
  auto st = c.prepare(sql);
  if (!st) return fail_under(st, context);
  bind(*st);
  if (auto r = st->run(); !r) return fail_under(r, context);
  return {};
}
inline Result<void> run_statement(Connection& c, Sql sql, const char* context) {
  return run_statement(c, sql, context, no_params);
}

// On the slot's connection, held for this statement alone; the number of rows it changed.
template <class Bind>
Result<std::int64_t> run_locked_counting(LockSlot& slot, Sql sql, const char* context, Bind bind,
                                         std::source_location caller = std::source_location::current()) {
  auto guard = lock_db(slot, caller);
  if (!guard) return pass_error(guard);
  if (auto r = run_statement(guard->conn(), sql, context, bind); !r) return pass_error(r);
  return guard->conn().changes();
}
inline Result<std::int64_t> run_locked_counting(LockSlot& slot, Sql sql, const char* context,
                                                std::source_location caller = std::source_location::current()) {
  return run_locked_counting(slot, sql, context, no_params, caller);
}

// The same where the count does not matter.
template <class Bind>
Result<void> run_locked(LockSlot& slot, Sql sql, const char* context, Bind bind,
                        std::source_location caller = std::source_location::current()) {
  auto guard = lock_db(slot, caller);
  if (!guard) return pass_error(guard);
  return run_statement(guard->conn(), sql, context, bind);
}
inline Result<void> run_locked(LockSlot& slot, Sql sql, const char* context,
                               std::source_location caller = std::source_location::current()) {
  return run_locked(slot, sql, context, no_params, caller);
}

}  // namespace wendro::db
