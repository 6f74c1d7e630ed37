#pragma once
// The settings and rule files that steer the factory, as a client lists, reads and saves them:
// which file (a tagged reference), what it is for, and how a change to it is stored.

#include <cstdint>
#include <string>
#include <variant>

#include "protocol/factory/enums.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class FactoryFileKind : std::uint8_t { Settings, Rules, Risk, Roster, OrgRules, Role, Instructions, Agent, Other };
REC_DECLARE(FactoryFileKind)

// How a change to the file is stored.
enum class FactoryFileSave : std::uint8_t { Wendro, Commit, PullRequest, Branch, ReadOnly };
REC_DECLARE(FactoryFileSave)

struct FactoryFileRef {
  struct FactorySettings {
    bool operator==(const FactorySettings&) const = default;
  };
  struct ProjectOverlay {
    Uuid project_id;
    FactoryOverlayFile file{};
    bool operator==(const ProjectOverlay&) const = default;
  };
  struct ProjectRepo {
    Uuid project_id;
    std::string path;
    bool operator==(const ProjectRepo&) const = default;
  };
  struct CompanyRepo {
    Uuid account_id;
    std::string path;
    bool operator==(const CompanyRepo&) const = default;
  };
  struct LocalTeam {
    std::string path;
    bool operator==(const LocalTeam&) const = default;
  };
  std::variant<FactorySettings, ProjectOverlay, ProjectRepo, CompanyRepo, LocalTeam> v;
  bool operator==(const FactoryFileRef&) const = default;
};
REC_DECLARE(FactoryFileRef::ProjectOverlay)
REC_DECLARE(FactoryFileRef::ProjectRepo)
REC_DECLARE(FactoryFileRef::CompanyRepo)
REC_DECLARE(FactoryFileRef::LocalTeam)
REC_DECLARE(FactoryFileRef)

// One line of a file listing.
struct FactoryFileEntry {
  FactoryFileRef file;
  FactoryFileKind kind{};
  bool exists = false;
  std::uint64_t bytes = 0;
  FactoryFileSave save{};
  bool operator==(const FactoryFileEntry&) const = default;
};
REC_DECLARE(FactoryFileEntry)

}  // namespace wendro
