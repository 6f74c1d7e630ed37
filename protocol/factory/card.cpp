/*
 * Names the record fields of a card and its nested parts, and hands whole cards to the rec layer
 * for reading and writing. Each part that wraps a std::variant has a REC_TAGGED table giving its
 * alternatives their tag text, under "kind", or under "op" for checklist changes. Alternatives
 * that carry fields have a REC_VARIANT line as well; those without, such as RedCi and Owner,
 * appear in the tag table alone.
 */
#include "protocol/factory/card.hpp"

#include "protocol/rec/rec.hpp"
#include "protocol/rec/declare.hpp"

namespace wendro {

// Issue, for example, is tagged "issue" and names `number`. Further down, the agent alternatives
// of FactoryHolder and FactoryEntryAuthor have the aliases "chat" and "chat_id" as second names;
// without them, records that use those names would no longer match.
REC_VARIANT(FactorySource, Issue, F(number).req())
REC_VARIANT(FactorySource, Task, F(title).req(), F(body).req())
REC_TAGGED(FactorySource, "kind", T(Issue, "issue"), T(RedCi, "red_ci"), T(Task, "task"))

REC_VARIANT(FactoryCardAuthor, Employee, F(id).req())
REC_TAGGED(FactoryCardAuthor, "kind", T(Owner, "owner"), T(Intake, "intake"), T(Planner, "planner"),
           T(Employee, "employee"))

REC_VARIANT(FactoryHolder, Session, F(session_id).req())
REC_VARIANT(FactoryHolder, Agent, F(agent_id).req().alias("chat_id"))
REC_TAGGED(FactoryHolder, "kind", T(Session, "session"), T(Agent, "agent").alias("chat"), T(Owner, "owner"))

REC_RECORD(FactoryHold, F(holder).req(), F(id).req(), F(since).req(), F(issue_claim).opt_or_none(),
           F(person).opt_or_none().omit_absent())

REC_RECORD(FactoryProposedCard, F(title).req(), F(body).def(), F(depends_on).def())

REC_RECORD(FactoryProjectProposal, F(repo).req(), F(description).opt_or_none(), F(cards).def(), F(move_cards).def())

REC_RECORD(FactoryStepScript, F(script).req(), F(sha256).req())

REC_RECORD(FactoryAgentChoice, F(provider).req(), F(model).opt_or_none().omit_absent())

REC_VARIANT(FactoryEntryAuthor, Run, F(item_id).req())
REC_VARIANT(FactoryEntryAuthor, Session, F(session_id).req())
REC_VARIANT(FactoryEntryAuthor, Agent, F(agent_id).req().alias("chat_id"))
REC_VARIANT(FactoryEntryAuthor, Github, F(login).req())
REC_TAGGED(FactoryEntryAuthor, "kind", T(Owner, "owner"), T(Factory, "factory"), T(Run, "run"),
           T(Session, "session"), T(Agent, "agent").alias("chat"), T(Github, "github"))

REC_RECORD(FactoryCheckItem, F(id).req(), F(text).req(), F(done).def(), F(by).req(), F(updated_at).req())

REC_VARIANT(FactoryChecklistOp, Add, F(text).req())
REC_VARIANT(FactoryChecklistOp, Set, F(id).req(), F(done).req())
REC_VARIANT(FactoryChecklistOp, Edit, F(id).req(), F(text).req())
REC_VARIANT(FactoryChecklistOp, Remove, F(id).req())
REC_TAGGED(FactoryChecklistOp, "op", T(Add, "add"), T(Set, "set"), T(Edit, "edit"), T(Remove, "remove"))

REC_RECORD(FactoryAcceptanceCheck, F(id).req(), F(text).req(), F(verify).opt_or_none())

REC_RECORD(FactoryCard, F(id).req(), F(project_id).req(), F(board_id).req(), F(title).req(), F(body).req(),
           F(column).req(), F(rank).req(), F(labels).def(), F(recipe).opt_or_none(), F(source).opt_or_none(),
           F(parent_id).opt_or_none(), F(depends_on).def(), F(author).req(), F(run_id).opt_or_none(), F(runs).def(),
           F(claimed_by).opt_or_none(), F(hold).opt_or_none(), F(note).opt_or_none(), F(proposal).opt_or_none(),
           F(checklist).def(), F(acceptance).def(), F(tier).opt_or_none(), F(summary).opt_or_none(),
           F(created_by).opt_or_none().omit_absent(), F(run_as_user).opt_or_none().omit_absent(),
           F(agent).opt_or_none().omit_absent(), F(stages).def().omit_empty(),
           F(step_script).opt_or_none().omit_absent(), F(changed_by).opt_or_none().omit_absent(), F(removed).def(),
           F(created_at).req(), F(updated_at).req())

Result<FactoryCard> read_factory_card_map(const json::Value& object) { return rec::read<FactoryCard>(object); }
// Gives the text of the same record that factory_card_to_value gives as a value, so a change to
// the FactoryCard field list reaches both.
std::string write_factory_card_json(const FactoryCard& card) { return rec::to_json(card); }
// Stops at a JSON value, the form read_factory_card_map takes back, so a caller can place the card
// inside a larger document without parsing text again.
json::Value factory_card_to_value(const FactoryCard& card) { return rec::to_value(card); }

}  // namespace wendro
