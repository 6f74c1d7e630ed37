/*
 * Gives the reading rules of the roster file; only an employee's `id` and `role` and a backlog's
 * `mode` are required.
 */
#include "protocol/company/roster.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// An absent `max_cards` keeps the struct's 3, and empty label lists are left out on writing.
REC_RECORD_STRICT(RawBacklog, F(mode).req(), F(max_cards).def(), F(labels).def().omit_empty(),
                  F(skip_labels).def().omit_empty())

REC_RECORD_STRICT(RawEmployee, F(id).req(), F(name).opt_or_none().omit_absent(), F(role).req(),
                  F(model).opt_or_none().omit_absent(), F(wake).opt_or_none().omit_absent(), F(autonomy).def(),
                  F(daily_budget_usd).def(), F(max_turns_per_day).def(), F(repos).def(),
                  F(backlog).opt_or_none().omit_absent())

REC_RECORD_STRICT(RawRoster, F(channel_hours).def(), F(employee).def())

}  // namespace wendro
