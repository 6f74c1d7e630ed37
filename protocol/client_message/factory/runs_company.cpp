#include "protocol/client_message/factory/factory_company.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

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
