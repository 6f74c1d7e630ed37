/*
 * Maps the company types to their outside form: enums to fixed words, records field by field, and
 * the two variants to objects whose tag key picks the alternative, `kind` for a scope and `type`
 * for an order. The records nest: a snapshot holds employees, messages, questions and proposals,
 * and a `save_roster` order carries a whole roster edit. Keys follow the member names, so renaming
 * a member changes its key too; an alias, such as `chat_id` for `agent_id`, keeps a second key
 * readable.
 */
#include "protocol/company/company.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The quoted word is what other readers see, so OverBudget is `over_budget`, and changing a word
// breaks data already written with it. An enumerator added in the header needs its entry here as
// well. In the records below, a `req` key must be present, while an absent `def` key falls back to
// the member's initializer: a memory note without `removed` counts as not removed. `last_error` is
// left out of the output when it holds no value.
REC_ENUM(CompanyAutonomy, V(Observe, "observe"), V(Propose, "propose"), V(Act, "act"))
REC_ENUM(CompanyBacklogMode, V(Refine, "refine"), V(Promote, "promote"))
REC_ENUM(CompanyProposalState, V(Open, "open"), V(Started, "started"), V(Rejected, "rejected"))
REC_ENUM(CompanyEmployeeState, V(Sleeping, "sleeping"), V(Queued, "queued"), V(Working, "working"),
         V(OverBudget, "over_budget"), V(Paused, "paused"))
REC_ENUM(CompanyTurnReason, V(Scheduled, "scheduled"), V(Messages, "messages"), V(WakeNow, "wake_now"),
         V(Correction, "correction"))

REC_VARIANT(CompanyScope, Organization, F(account_id).req())
REC_VARIANT(CompanyScope, Project, F(project_id).req())
REC_TAGGED(CompanyScope, "kind", T(Organization, "organization"), T(Project, "project"))

REC_RECORD(CompanyMessage, F(id).req(), F(from).req(), F(to).req(), F(text).req(), F(about_project).opt(),
           F(created_at).req())

REC_RECORD(CompanyMessageRecord, F(company_id).req(), F(message).req(), F(hops).req())

REC_RECORD(CompanyMemoryNote, F(id).req(), F(company_id).req(), F(employee_id).req(), F(text).req(),
           F(removed).def(), F(created_at).req(), F(updated_at).req())

REC_RECORD(CompanyAsk, F(id).req(), F(employee_id).req(), F(question).req(), F(options).req(),
           F(recommendation).opt(), F(about_project).opt(), F(created_at).req(), F(answer).opt(),
           F(answered_at).opt())

REC_RECORD(CompanyProposal, F(id).req(), F(employee_id).req(), F(repo).req(), F(title).req(), F(body).req(),
           F(state).req(), F(created_at).req(), F(item_id).opt())

REC_RECORD(CompanyBacklogDuty, F(mode).req(), F(max_cards).req(), F(labels).req(), F(skip_labels).req())

REC_RECORD(CompanyTurn, F(reason).req(), F(from).req(), F(about_project).opt(), F(started_at).req())

REC_RECORD(CompanyEmployee, F(id).req(), F(name).req(), F(role).req(), F(role_text).opt(), F(model).opt(),
           F(autonomy).req(), F(wake).opt(), F(repos).req(), F(backlog).opt(), F(state).req(),
           F(agent_id).opt().alias("chat_id"), F(next_wake_at).opt(), F(last_turn_at).opt(),
           F(spend_today_micros).req(), F(daily_budget_micros).req(), F(turns_today).req(),
           F(max_turns_per_day).req(), F(pending_messages).req(), F(turn).opt(),
           F(last_error).opt_or_none().omit_absent())

REC_RECORD(CompanySnapshot, F(repo).req(), F(paused).req(), F(config_error).opt(), F(roster_missing).req(),
           F(channel_hours).req(), F(factory_toml).opt(), F(factory_toml_error).opt(), F(employees).req(),
           F(messages).req(), F(asks).req(), F(proposals).req(), F(running).req(), F(max_running).req())

REC_RECORD(CompanyEmployeeEdit, F(id).req(), F(name).req(), F(role).req(), F(role_text).opt(), F(model).opt(),
           F(wake).opt(), F(autonomy).req(), F(daily_budget_micros).req(), F(max_turns_per_day).req(),
           F(repos).req(), F(backlog).opt())

REC_RECORD(CompanyRosterEdit, F(channel_hours).req(), F(employees).req())

REC_VARIANT(CompanyAction, WakeNow, F(employee_id).req())
REC_VARIANT(CompanyAction, Answer, F(ask_id).req(), F(answer).req())
REC_VARIANT(CompanyAction, ApproveProposal, F(proposal_id).req())
REC_VARIANT(CompanyAction, RejectProposal, F(proposal_id).req())
REC_VARIANT(CompanyAction, SaveRoster, F(roster).req())
REC_VARIANT(CompanyAction, SaveRules, F(factory_toml).opt())
REC_TAGGED(CompanyAction, "type", T(Pause, "pause"), T(Resume, "resume"), T(WakeNow, "wake_now"),
           T(Answer, "answer"), T(ApproveProposal, "approve_proposal"), T(RejectProposal, "reject_proposal"),
           T(Reload, "reload"), T(InitRepo, "init_repo"), T(SaveRoster, "save_roster"), T(SaveRules, "save_rules"))

}  // namespace wendro
