#pragma once
// Two small operations over what a node keeps for its factory: the settings file's entry in the
// Files tab's list, and a project's dry-run result.

#include <optional>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/files.hpp"
#include "protocol/factory/project.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// The node's factory settings as a file saved by wendro: present when the settings hold a rules
// text, with that text's length.
Result<FactoryFileEntry> factory_settings_entry(const FactoryEngine& engine);

// Replaces the project's dry-run result (none clears it) and stores the project stamped after
// its stored version. A client's project save keeps the stored result, so this is its only writer.
Result<void> set_project_dry_run(const FactoryEngine& engine, const Uuid& project_id, std::optional<FactoryDryRun> dry_run);

}  // namespace wendro::factory
