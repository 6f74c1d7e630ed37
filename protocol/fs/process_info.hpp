#pragma once
// One running coding-agent process on a node.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::optional<std::string> working_dir;
  std::optional<std::string> cmdline;
};
REC_DECLARE(ProcessInfo)

}  // namespace wendro
