#include "protocol/client_message/factory/factory_company.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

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

}  // namespace wendro::client_message
