#include "protocol/node/change_history.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(ChangeKind, V(Config, "config"), V(Node, "node"), V(Project, "project"), V(Task, "task"),
         V(AgentWorkspace, "chat_workspace"), V(Team, "team"), V(SshConnection, "ssh_connection"))
REC_ENUM(ChangeAction, V(Updated, "updated"), V(Deleted, "deleted"), V(Restored, "restored"),
         V(PreUpdate, "pre_update"))
// The optional fields may be left out of an object but not off the end of an array.
REC_RECORD(ChangeEntry, F(id).req(), F(node_id).opt(), F(at).req(), F(kind).req(), F(action).req(),
           F(target_id).req(), F(target_name).req(), F(actor).req(), F(summary).req(), F(restorable).req())
REC_RECORD(ChangeEntryDetail, F(entry).req(), F(before).opt(), F(after).opt())

}  // namespace wendro
