/*
 * Binds the answers of time connectors, and the elements of Toggl's lists, to their field names.
 * Pull, sync and search replies each wrap one required list, whose elements reuse the source,
 * status and task types of the neighbouring time headers. No optional field here is marked
 * omit_absent, unlike those of TimeEntry.
 */
#include "protocol/time/connector_reply.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// A pulled project carries no id, so only its name and colour can relate it to a TimeProject.
REC_RECORD(PulledProject, F(name).req(), F(color).opt_or_none())

REC_RECORD(PulledEntry, F(external_id).req(), F(source).opt_or_none(), F(description).def(), F(start).req(),
           F(end).opt_or_none(), F(tags).def(), F(project).opt_or_none(), F(removed).def(), F(updated_at).req())

REC_RECORD(PullReply, F(entries).req())

REC_RECORD(ConnectorResult, F(entry_id).req(), F(status).req(), F(external_id).opt_or_none(), F(hours).opt_or_none(),
           F(message).opt_or_none())

REC_RECORD(SyncReply, F(results).req())

REC_RECORD(SearchReply, F(tasks).req())

REC_RECORD(TogglEntry, F(id).req(), F(project_id).opt_or_none(), F(description).opt_or_none(), F(start).req(),
           F(stop).opt_or_none(), F(tags).opt_or_none())

REC_RECORD(TogglProject, F(id).req(), F(name).req(), F(color).opt_or_none())

}  // namespace wendro
