#include "protocol/cluster/state_summary.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(StateSummary, F(classes).req())
REC_RECORD(StateDigest, F(classes).req())

}  // namespace wendro
