/*
 * Defines the record descriptions for import candidates and skipped folders, with the text of each
 * source and skip reason; a candidate's project and last use may be absent.
 */
#include "protocol/project/project_import.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(ProjectImportSource, V(Claude, "claude"), V(Codex, "codex"))
REC_ENUM(ProjectImportSkipReason, V(InvalidPath, "invalid_path"), V(Missing, "missing"),
         V(AlreadyProject, "already_project"))

REC_RECORD(ProjectImportCandidate, F(path).req(), F(name).req(), F(sources).req(), F(exists).req(),
           F(project_id).opt_or_none().omit_absent(), F(last_used).opt_or_none().omit_absent())
REC_RECORD(ProjectImportSkip, F(path).req(), F(reason).req())

}  // namespace wendro
