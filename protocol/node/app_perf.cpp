/*
 * Ties each recorder action to its lowercase wire text.
 */
#include "protocol/node/app_perf.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(AppPerfAction, V(Start, "start"), V(Stop, "stop"), V(Status, "status"), V(Report, "report"))

}  // namespace wendro
