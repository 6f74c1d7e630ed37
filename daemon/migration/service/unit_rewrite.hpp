#pragma once
// The former product's systemd unit turned into this product's (the program and its
// configuration pointed at the current layout, the description renamed), and the check a
// rollback makes before it puts a unit file back: the file must still hold what the migration
// wrote there, or, with force recovery, a foreign one is moved aside into the journal folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "daemon/core/layout.hpp"
#include "util/error.hpp"

namespace wendro::migration {

// One word of a systemd command line: bare when it holds only plain characters, else in
// double quotes with its backslashes and double quotes escaped.
std::string quote_unit_argument(std::string_view word);

// ExecStart's program becomes the current daemon and its --config value the current
// configuration; a Description at the start of its line has "Zaph" -> "Wendro" and "zaphd" ->
// "wendrod". Line feeds only, one after every line.
Result<std::string> rewrite_systemd_unit(std::string_view unit_bytes, const MigrationPaths& paths);

// Nothing to do for a missing file or one holding `expected`; a foreign one is refused, or
// with `force_recovery` moved to <journal_dir>/recovery-conflicts/<migration_id>/
// old-service-definition/<name>.
Result<void> check_rollback_service_definition(std::string_view migration_id, const std::filesystem::path& journal_dir,
                                               const std::filesystem::path& definition, std::string_view expected,
                                               bool force_recovery);

}  // namespace wendro::migration
