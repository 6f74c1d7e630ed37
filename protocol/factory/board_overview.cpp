/*
 * Names the record fields of the nested views: a FactoryBoard holds one FactorySnapshot per node,
 * and a FactoryOverview holds per project its card counts, statistics and run summaries.
 */
#include "protocol/factory/board.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// `pipelines` pairs def with omit_empty: a list left out when empty must also be readable when
// absent.
REC_RECORD(FactorySnapshot, F(node_id).req(), F(items).req(), F(stats).req(), F(running).req(),
           F(max_running).req(), F(companies).req(), F(pipelines).def().omit_empty())

REC_RECORD(FactoryBoard, F(projects).req(), F(boards).req(), F(cards).req(), F(nodes).req(), F(defaults).opt(),
           F(run_as_users).def().omit_empty())

REC_RECORD(FactoryRunSummary, F(title).req(), F(state).req(), F(cost_micros).req(), F(check_attempts).req(),
           F(ci_fix_attempts).req(), F(review_rounds).req(), F(tier).opt_or_none(), F(review_model).opt_or_none(),
           F(blocking_findings).def(), F(detail).opt_or_none(), F(updated_at).req())

REC_RECORD(FactoryProjectOverview, F(project).req(), F(cards).req(), F(stats).opt_or_none(),
           F(recent_runs).req())

REC_RECORD(FactoryOverview, F(projects).req())

}  // namespace wendro
