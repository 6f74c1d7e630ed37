/*
 * Gives usage rows, hourly activity and plan-limit readings their serialized form. A UsageRow is
 * the detailed record, with session, working directory and factory card; UsageActivity counts by
 * hour and leaves those out. In both, an absent cost_micros means the cost is not known, which
 * differs from a cost of 0. Because rows also have an array form, the order of the fields in their
 * definition matters, and a new field changes what a reader must supply.
 */
#include "protocol/usage/usage.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// These words stand for bucket lengths, not counts: "fifteen_minutes" is 900 seconds. Renaming an
// enumerator leaves the serialized form alone, but changing a word breaks its match with data that
// uses the old one.
REC_ENUM(UsageGranularity, V(Minute, "minute"), V(FiveMinutes, "five_minutes"), V(FifteenMinutes, "fifteen_minutes"),
         V(Hour, "hour"), V(Day, "day"))

// "chat" is the older name of the agent source; it is read, never written.
REC_ENUM(UsageSource, V(Agent, "agent").alias("chat"), V(Task, "task"), V(Factory, "factory"), V(Team, "team"),
         V(Terminal, "terminal"))

REC_ENUM(UsageFactoryRole, V(Author, "author"), V(Reviewer, "reviewer"), V(Employee, "employee"))

REC_ENUM(UsageCostBasis, V(Estimate, "estimate"), V(Charged, "charged"))

REC_ENUM(UsageLimitWindowKind, V(FiveHour, "five_hour"), V(Weekly, "weekly"))

// Rows have no defaults: the array form needs every element, an optional one as null.
REC_RECORD(UsageRow, F(start).req(), F(node_id).req(), F(provider).req(), F(model).req(), F(account).req(),
           F(agent_account).req(), F(cwd).req(), F(project_id).opt(), F(source).req(), F(session_key).req(),
           F(agent_id).opt().alias("chat_id"), F(session_id).opt(), F(label).opt(), F(factory_card_id).opt(),
           F(factory_role).opt(), F(input_tokens).req(), F(cache_read_tokens).req(), F(cache_write_tokens).req(),
           F(cache_write_1h_tokens).req(), F(output_tokens).req(), F(turns).req(), F(max_prompt_tokens).req(),
           F(heavy_requests).req(), F(cost_micros).opt(), F(cost_basis).req())

REC_RECORD(UsageActivity, F(hour).req(), F(node_id).req(), F(provider).req(), F(model).req(), F(account).req(),
           F(agent_account).req(), F(project_id).opt(), F(source).req(), F(input_tokens).req(),
           F(cache_read_tokens).req(), F(cache_write_tokens).req(), F(output_tokens).req(), F(turns).req(),
           F(cost_micros).opt())

REC_RECORD(UsageLimitWindow, F(window).req(), F(used_percent).req(), F(resets_at).opt(), F(seen_at).req())

REC_RECORD(UsageLimit, F(node_id).req(), F(provider).req(), F(agent_account).req(), F(windows).req())

}  // namespace wendro
