#include "daemon/factory/runs/clones.hpp"

#include <system_error>

#include "daemon/factory/log.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::factory {

using log::kv;

Result<std::filesystem::path> join_display(std::string_view account, std::string_view name) {
  auto found = platform::lookup_account(account);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->home.empty()) return failf("{} has no home folder", account);
  return found->home / (account == kFactoryAccount ? "factory" : ".wendro-factory") / std::string(name);
}

void remove_run_clone(const Uuid& run_id, std::string_view account) {
  auto folder = join_display(account, run_id.to_string());
  if (!folder) {
    factory_log().debug("no clone to clean up", {kv("item_id", run_id.to_string()), kv("error", folder.error().to_string())});
    return;
  }
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(*folder, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return;
  factory_log().warn("could not remove a finished factory clone",
                       {kv("item_id", run_id.to_string()),
                        kv("error", fmt::format("{} is removed as {}, which this node does not run factory work as yet",
                                                folder->string(), account))});
}

}  // namespace wendro::factory
