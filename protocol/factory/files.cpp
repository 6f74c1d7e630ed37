/*
 * Names the records for factory files: a FactoryFileRef says where a file is, and a
 * FactoryFileEntry adds its kind, existence, size and way of saving. The reference's tag is under
 * "type", and FactorySettings carries no fields, so it appears in the tag table alone.
 */
#include "protocol/factory/files.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// ReadOnly is a value of its own because an entry's `save` is required.
REC_ENUM(FactoryFileKind, V(Settings, "settings"), V(Rules, "rules"), V(Risk, "risk"), V(Roster, "roster"),
         V(OrgRules, "org_rules"), V(Role, "role"), V(Instructions, "instructions"), V(Agent, "agent"),
         V(Other, "other"))

REC_ENUM(FactoryFileSave, V(Wendro, "wendro"), V(Commit, "commit"), V(PullRequest, "pull_request"),
         V(Branch, "branch"), V(ReadOnly, "read_only"))

REC_VARIANT(FactoryFileRef, ProjectOverlay, F(project_id).req(), F(file).req())
REC_VARIANT(FactoryFileRef, ProjectRepo, F(project_id).req(), F(path).req())
REC_VARIANT(FactoryFileRef, CompanyRepo, F(account_id).req(), F(path).req())
REC_VARIANT(FactoryFileRef, LocalTeam, F(path).req())
REC_TAGGED(FactoryFileRef, "type", T(FactorySettings, "factory_settings"), T(ProjectOverlay, "project_overlay"),
           T(ProjectRepo, "project_repo"), T(CompanyRepo, "company_repo"), T(LocalTeam, "local_team"))

REC_RECORD(FactoryFileEntry, F(file).req(), F(kind).req(), F(exists).req(), F(bytes).def(), F(save).req())

}  // namespace wendro
