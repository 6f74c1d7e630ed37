#pragma once
// The node section of `wendro doctor` (report, and with --fix the repairs and a second report)
// and the install's check for a node already on this machine: go on, repair it first, or stop.

#include <istream>

#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "client/install/service_systemd.hpp"
#include "util/error.hpp"

namespace wendro::client::install {

struct NodeCheckIo {
  const ServiceLayer* services = nullptr;
  std::istream* in = nullptr;  // the answers to the questions
  bool root = false;
};

Task<Result<void>> doctor_node(bool fix, const Console& console, NodeCheckIo io);

enum class ExistingNode { GoOn, Done };
struct ExistingNodeFlags {
  bool non_interactive = false, json = false, reinstall = false, user = false;
};
Task<Result<ExistingNode>> check_existing_node(ExistingNodeFlags flags, const Console& console, NodeCheckIo io);

}  // namespace wendro::client::install
