/*
 * Describes NotifyCursor as a record whose four fields all have defaults.
 */
#include "protocol/github/notify_cursor.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro::github {

REC_RECORD(NotifyCursor, F(review_requested).def(), F(failed).def(), F(approved).def(), F(mine).def())

}  // namespace wendro::github
