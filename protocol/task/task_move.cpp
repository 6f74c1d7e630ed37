/*
 * Describes the record form of a task move: the bundle, the steps and the phases. The operation id
 * ties a move together: Stage has it inside its bundle, the other steps directly. CommitSource,
 * ActivateTarget and FinalizeSource carry nothing else, so their receiver must already know the
 * move.
 */
#include "protocol/task/task_move.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// Repeats the nodes and destination given in Prepare and adds the whole task with its runs.
REC_RECORD(TaskMoveBundle, F(operation_id).req(), F(source_node_id).req(), F(target_node_id).req(),
           F(destination_project_id).opt(), F(destination_working_dir).req(), F(task).req(), F(runs).req())

REC_VARIANT(TaskMoveStep, Prepare, F(operation_id).req(), F(task_id).req(), F(source_node_id).req(),
            F(target_node_id).req(), F(destination_project_id).opt(), F(destination_working_dir).req())
REC_VARIANT(TaskMoveStep, Stage, F(bundle).req())
REC_VARIANT(TaskMoveStep, CommitSource, F(operation_id).req())
REC_VARIANT(TaskMoveStep, ActivateTarget, F(operation_id).req())
REC_VARIANT(TaskMoveStep, FinalizeSource, F(operation_id).req())
REC_VARIANT(TaskMoveStep, Abort, F(operation_id).req(), F(reason).req())
REC_TAGGED(TaskMoveStep, "type", T(Prepare, "prepare"), T(Stage, "stage"), T(CommitSource, "commit_source"),
           T(ActivateTarget, "activate_target"), T(FinalizeSource, "finalize_source"), T(Abort, "abort"))

REC_ENUM(TaskMovePhase, V(Prepared, "prepared"), V(Staged, "staged"), V(Aborting, "aborting"),
         V(SourceCommitted, "source_committed"), V(Activated, "activated"), V(Complete, "complete"),
         V(Aborted, "aborted"))

}  // namespace wendro
