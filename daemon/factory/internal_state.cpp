/*
 * Converts run bookkeeping to and from JSON text; a failed read keeps the reader's error and puts
 * context on it.
 */
#include "daemon/factory/internal_state.hpp"

#include "protocol/rec/rec.hpp"

namespace wendro::factory {

Result<Internal> parse_internal(std::string_view text) {
  auto read = rec::read_text<Internal>(text);
  if (!read) return std::unexpected(std::move(read.error()).context("invalid factory run bookkeeping"));
  return read;
}

std::string write_internal(const Internal& internal) { return rec::to_json(internal); }

}  // namespace wendro::factory
