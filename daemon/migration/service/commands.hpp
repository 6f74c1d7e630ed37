#pragma once
// The service and file commands the migration and its rollback carry out: systemd services
// stopped, started, enabled and disabled through the service layer; host files (unit files
// outside the migration's own folders) that never replace somebody else's file; and the
// former executable names kept as hard links to the new executables. Every "refusing to" error
// changed nothing. All calls block.

#include <filesystem>
#include <string>
#include <string_view>

#include "daemon/migration/service/layer.hpp"
#include "util/error.hpp"

namespace wendro::migration {

// Whether systemd knows "<name>.service"; false where systemd does not run here.
Result<bool> service_exists(const ServiceLayer& layer, std::string_view name);
// A missing service is fine for "wendrod" only; else "required service {} does not exist".
Result<void> stop_service(const ServiceLayer& layer, std::string_view name);
Result<void> disable_service(const ServiceLayer& layer, std::string_view name);
// The service must exist; a running one is left alone.
Result<void> start_service(const ServiceLayer& layer, std::string_view name);
Result<void> enable_service(const ServiceLayer& layer, std::string_view name);
Result<void> reload_service_manager(const ServiceLayer& layer);

// Identical bytes already there succeed; other bytes are refused; else a synced temporary
// sibling is renamed into place.
Result<void> install_host_file(const std::filesystem::path& path, std::string_view bytes);

// `alias` becomes a hard link to `target`, replacing only a file with the same bytes.
Result<void> install_alias(const std::filesystem::path& alias, const std::filesystem::path& target);
// Removes `alias` when it is a link to `target` or holds its bytes; other content stays.
Result<void> remove_alias(const std::filesystem::path& alias, const std::filesystem::path& target);

}  // namespace wendro::migration
