/*
 * Lists the cursor's fields for its record form, each marked def, so none of them is mandatory.
 */
#include "protocol/azure_devops/notify_cursor.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro::azure_devops {

REC_RECORD(NotifyCursor, F(user_ids).def(), F(projects).def(), F(work_item_orgs).def(), F(review_requested).def(),
           F(failed).def(), F(approved).def(), F(mine).def(), F(work_items).def())

}  // namespace wendro::azure_devops
