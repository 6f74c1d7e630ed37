#pragma once
// A captured service definition turned into a registered service: forward, the new "wendrod"
// unit from the staged definition; on rollback, the former "zaphd" unit from its snapshot,
// after checking that what stands at its place is still what the migration left there (a
// foreign file is refused, or with force moved into the journal's quarantine). Unit files and
// drop-ins are written as host files: never over somebody else's file.

#include <string_view>

#include "daemon/migration/journal/records.hpp"
#include "util/error.hpp"

namespace wendro::migration {

enum class ServiceTarget { new_service, former_service };
enum class ApplyMode { install, restore, restore_force };

Result<void> apply_service_snapshot(std::string_view contents, ServiceTarget target, const MigrationJournal& journal,
                                    ApplyMode mode);

}  // namespace wendro::migration
