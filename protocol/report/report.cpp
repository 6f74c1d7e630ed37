/*
 * Gives the report types their serialized form: each enumerator gets a text, and each struct field
 * a key with its own rule for absence. The records nest, so a Report is read and written through
 * the bindings of its level, source, attachments and agent session, and a ReportFilter through
 * those of the two enums. A struct field that is missing from its list here has no key and is not
 * carried.
 */
#include "protocol/report/report.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The text, not the enumerator's name, is what records hold: Warning is written as "warning".
// Renaming an enumerator keeps old records readable, changing its text does not.
REC_ENUM(ReportLevel, V(Info, "info"), V(Success, "success"), V(Warning, "warning"), V(Error, "error"))

REC_ENUM(ReportSource, V(Agent, "agent"), V(System, "system"))

REC_RECORD(ReportAttachment, F(id).req(), F(name).req(), F(mime).req(), F(size).req())

REC_RECORD(ReportAgent, F(provider).req(), F(conversation_id).req(), F(working_dir).opt_or_none(),
           F(run_as_user).opt_or_none())

// Every key is written, an absent value as null.
REC_RECORD(Report, F(id).req(), F(node_id).opt_or_none(), F(project_id).opt_or_none(), F(task_id).opt_or_none(),
           F(task_name).opt_or_none(), F(run_id).opt_or_none(), F(session_id).opt_or_none(), F(source).req(),
           F(level).req(), F(title).req(), F(body).req(), F(attachments).req(), F(tags).def(), F(created_at).req(),
           F(updated_at).req(), F(read).req(), F(pinned).req(), F(archived).def(),
           F(agent_id).opt_or_none().alias("chat_id"), F(agent).opt_or_none(), F(posted_to).def(),
           F(account).opt_or_none())

REC_RECORD(ReportFilter, F(task_id).opt_or_none(), F(project_id).opt_or_none(), F(node_id).opt_or_none(),
           F(levels).def(), F(source).opt_or_none(), F(tag).opt_or_none(), F(query).opt_or_none(),
           F(since).opt_or_none(), F(unread_only).def(), F(pinned_only).def(), F(archived).def(),
           F(account).opt_or_none())

REC_ENUM(ReportDeliveryState, V(Pending, "pending"), V(Sent, "sent"), V(Queued, "queued"), V(Delivered, "delivered"),
         V(Skipped, "skipped"), V(Expired, "expired"), V(Dropped, "dropped"))

}  // namespace wendro
