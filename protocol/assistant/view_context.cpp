/*
 * Declares which fields of the view context a record must carry; entities, details and commands
 * may be left out, unlike `app`.
 */
#include "protocol/assistant/view_context.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(ViewEntity, F(kind).req(), F(id).req(), F(label).req())
REC_RECORD(AppContext, F(version).req(), F(platform).req(), F(form_factor).req(), F(connected_node).opt_or_none())
REC_RECORD(ViewContext, F(route).req(), F(title).req(), F(entities).def(), F(details).def(), F(commands).def(),
           F(app).req())

}  // namespace wendro
