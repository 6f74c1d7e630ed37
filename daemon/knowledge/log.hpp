#pragma once
// The one log target of the knowledge code.

#include <exception>
#include <string>

#include "util/log/log.hpp"

namespace wendro::knowledge {

inline const log::Log& knowledge_log() {
  static const log::Log instance("wendro_daemon::knowledge");
  return instance;
}

// What a blocking job that threw is logged with.
inline std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace wendro::knowledge
