#include "protocol/factory/agent_answers.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(RawFinding, F(severity).req(), F(file).opt_or_none(), F(text).req())

// The lists take their default only when the key is absent; a null is refused.
REC_RECORD(Verdict, F(findings).def(), F(tier).opt_or_none(), F(walkthrough).req(), F(questions).def())

REC_RECORD(VerdictLine, F(id).req(), F(passed).req(), F(evidence).def())
REC_RECORD(VerdictBlock, F(verified).req())

REC_RECORD(Findings, F(findings).def())

namespace factory_planner {

REC_RECORD_STRICT(Subtask, F(title).req(), F(body).def(), F(depends_on).def(), F(tier).opt_or_none())
REC_RECORD_STRICT(ProposedCheck, F(text).req(), F(verify).opt_or_none())
REC_RECORD_STRICT(Block, F(subtasks).def(), F(acceptance).def())

}  // namespace factory_planner

}  // namespace wendro
