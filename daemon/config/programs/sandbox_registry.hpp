#pragma once
// The process-wide table of OS users whose work runs inside a container (`[sandboxes]` of
// config.toml), consulted wherever the host cannot reach a user's files. It follows the
// configuration: replaced whole at start-up and on every reload that changes the table.

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "daemon/config/live_targets.hpp"

namespace wendro::config {

class Sandboxes final : public SandboxRegistry {
 public:
  void set_sandboxes(const std::map<std::string, std::string>& sandboxes) override;
  // The container of that user (ASCII case ignored, the first entry in byte order winning);
  // none for a user on the host or an empty name.
  std::optional<std::string> sandbox_for_user(std::string_view os_user) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::string> table_;
};

// The registry of this process.
const std::shared_ptr<Sandboxes>& process_sandboxes();
inline std::optional<std::string> sandbox_for_user(std::string_view os_user) {
  return process_sandboxes()->sandbox_for_user(os_user);
}

}  // namespace wendro::config
