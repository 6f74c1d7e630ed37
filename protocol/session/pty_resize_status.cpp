/*
 * Gives each outcome of a terminal resize the text name it travels under.
 */
#include "protocol/session/pty_resize_status.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(PtyResizeStatus, V(Applied, "applied"), V(Unchanged, "unchanged"), V(NotOwner, "not_owner"),
         V(NotFound, "not_found"), V(Failed, "failed"))

}  // namespace wendro
