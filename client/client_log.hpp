#pragma once
// The log of the client's command bodies (target "wendro") and of its connection code
// (target "wendro::connect").

#include "util/log/log.hpp"

namespace wendro::client {

inline const log::Log& client_log() {
  static const log::Log l("wendro");
  return l;
}

inline const log::Log& connect_log() {
  static const log::Log l("wendro::connect");
  return l;
}

}  // namespace wendro::client
