/*
 * Declares the history records; a field change may lack its old or new value, but always needs its
 * format.
 */
#include "protocol/forge/work_item_history.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(WorkItemValueFormat, V(Text, "text"), V(Html, "html"), V(Date, "date"))

REC_RECORD(WorkItemFieldChange, F(field).req(), F(old).opt_or_none(), F(new_).opt_or_none(), F(format).req())
REC_RECORD(WorkItemHistoryEntry, F(at).req(), F(actor).req(), F(created).req(), F(changes).req())

}  // namespace wendro
