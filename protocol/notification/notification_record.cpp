/*
 * Gives the durable notification its record form: id, creation time, kind, title and body must be
 * present, while the five optional fields are left out when empty rather than written as null.
 */
#include "protocol/notification/notification_record.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(NotificationRecord, F(id).req(), F(created_at_ms).req(), F(kind).req(),
           F(session_id).opt_or_none().omit_absent(), F(node_id).opt_or_none().omit_absent(), F(title).req(),
           F(body).req(), F(project_id).opt_or_none().omit_absent(), F(level).opt_or_none().omit_absent(),
           F(resolved_at_ms).opt_or_none().omit_absent())

}  // namespace wendro
