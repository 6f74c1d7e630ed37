#include "protocol/client_message/factory_company.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// Shares. The invite link carries the single-use invite code, so it is kept out of debug output.
REC_CLIENT_PAYLOAD(CreateFactoryShare, F(name).req(), F(label).req(), F(account_ids).req(), F(project_ids).req(),
                   F(partner_users).def(), F(expires_secs).opt_or_none(), F(node_id).opt_or_none(),
                   F(request_id).req())
REC_CLIENT_PAYLOAD(AcceptFactoryShare, F(link).req().secret(), F(label).req(), F(node_id).opt_or_none(),
                   F(request_id).req())
REC_CLIENT_PAYLOAD(UpdateFactoryShare, F(share_id).req(), F(account_ids).req(), F(project_ids).req(),
                   F(partner_users).def(), F(request_id).req())
REC_CLIENT_PAYLOAD(RevokeFactoryShare, F(share_id).req(), F(request_id).req())

// Factory users and repositories
REC_CLIENT_PAYLOAD(ListFactoryUsers, F(node_id).req())
REC_CLIENT_PAYLOAD(ListFactoryRepos, F(account_id).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(CreateFactoryUser, F(node_id).req(), F(name).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(InstallFactoryUserCli, F(node_id).req(), F(user).req(), F(provider).req(), F(request_id).req())

// Projects, defaults, rules and files. The factory settings text needs its array element (null
// for none); the preparation, text and revision may be left off the end of the array.
REC_CLIENT_PAYLOAD(SaveFactoryProject, F(project).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(PatchFactoryProject, F(project_id).req(), F(patch).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(InspectFactoryProject, F(source).req(), F(prepare).opt_or_none(), F(request_id).req())
REC_CLIENT_PAYLOAD(DryRunFactoryProject, F(project_id).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(GetFactoryRepoRules, F(project_id).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(PublishFactoryRules, F(project_id).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(SaveFactoryDefaults, F(factory_toml).opt(), F(request_id).req())
REC_CLIENT_PAYLOAD(ListFactoryFiles, F(scope).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(ReadFactoryFile, F(file).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(SaveFactoryFile, F(file).req(), F(text).opt_or_none(), F(revision).opt_or_none(),
                   F(request_id).req())

// Cards, boards and their moves
REC_CLIENT_PAYLOAD(SaveFactoryCard, F(card).req(), F(person).opt_or_none().omit_absent(), F(request_id).req())
REC_CLIENT_PAYLOAD(SaveFactoryAttachment, F(project_id).req(), F(request_id).req(), F(filename).req(),
                   F(upload_id).req())
REC_CLIENT_PAYLOAD(SaveFactoryProjectBoard, F(board).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(ImportFactoryIssues, F(board_id).req(), F(numbers).req(), F(request_id).req())
REC_CLIENT_PAYLOAD(MoveFactoryCard, F(card_id).req(), F(column).req(), F(rank).req(), F(note).opt_or_none(),
                   F(person).opt_or_none().omit_absent(), F(request_id).req())
REC_CLIENT_PAYLOAD(MoveFactoryCardToProject, F(card_id).req(), F(project_id).req(),
                   F(person).opt_or_none().omit_absent(), F(request_id).req())
REC_CLIENT_PAYLOAD(ApproveFactoryProposal, F(card_id).req(), F(person).opt_or_none().omit_absent(),
                   F(request_id).req())
REC_CLIENT_PAYLOAD(RunFactoryStep, F(card_id).req(), F(script_sha256).req(), F(person).opt_or_none().omit_absent(),
                   F(request_id).req())

// Holds, journal, checks and checklists
REC_CLIENT_PAYLOAD(HoldFactoryCard, F(card_id).req(), F(holder).req(), F(takeover).def(),
                   F(person).opt_or_none().omit_absent(), F(request_id).req())
REC_CLIENT_PAYLOAD(ReleaseFactoryCard, F(card_id).req(), F(column).opt_or_none(),
                   F(person).opt_or_none().omit_absent(), F(request_id).req())
REC_CLIENT_PAYLOAD(GetFactoryCardJournal, F(card_id).req())
REC_CLIENT_PAYLOAD(AddFactoryCardComment, F(card_id).req(), F(text).req(), F(by).req(),
                   F(person).opt_or_none().omit_absent(), F(request_id).req())
REC_CLIENT_PAYLOAD(SetFactoryCheckResult, F(card_id).req(), F(check_id).req(), F(passed).req(), F(note).def(),
                   F(person).opt_or_none().omit_absent(), F(request_id).req())
REC_CLIENT_PAYLOAD(EditFactoryChecklist, F(card_id).req(), F(op).req(), F(by).req(),
                   F(person).opt_or_none().omit_absent(), F(request_id).req())

// Runs (items), decisions, holdouts and plans
REC_CLIENT_PAYLOAD(FactoryItemAction, F(project_id).req(), F(item_id).req(), F(action).req(),
                   F(person).opt_or_none().omit_absent(), F(request_id).req())
REC_CLIENT_PAYLOAD(AnswerFactoryDecision, F(project_id).req(), F(item_id).req(), F(answer).req(),
                   F(person).opt_or_none().omit_absent(), F(request_id).req())
REC_CLIENT_PAYLOAD(ListFactoryHoldouts, F(project_id).req())
REC_CLIENT_PAYLOAD(SaveFactoryHoldout, F(holdout).req())
REC_CLIENT_PAYLOAD(DeleteFactoryHoldout, F(project_id).req(), F(id).req())
REC_CLIENT_PAYLOAD(ApproveFactoryPlan, F(project_id).req(), F(item_id).req(), F(notes).req(),
                   F(person).opt_or_none().omit_absent(), F(request_id).req())

// Company
REC_CLIENT_PAYLOAD(SendCompanyMessage, F(scope).req(), F(about_project).opt_or_none(), F(to).req(), F(text).req(),
                   F(request_id).req())
REC_CLIENT_PAYLOAD(CompanyOwnerAction, F(scope).req(), F(action).req(), F(request_id).req())

}  // namespace wendro::client_message
