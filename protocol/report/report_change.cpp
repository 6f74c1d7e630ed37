/*
 * Binds the three kinds of report change to their records, told apart by the text under "type".
 */
#include "protocol/report/report_change.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// A "type" of "deleted", for example, selects Deleted, which needs report_id.
REC_VARIANT(ReportChange, Upserted, F(report).req())
REC_VARIANT(ReportChange, Deleted, F(report_id).req())
REC_VARIANT(ReportChange, Read, F(node_id).opt(), F(report_ids).req())
REC_TAGGED(ReportChange, "type", T(Upserted, "upserted"), T(Deleted, "deleted"), T(Read, "read"))

}  // namespace wendro
