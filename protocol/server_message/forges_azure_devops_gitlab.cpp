#include "protocol/server_message/forges.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// Optional keys are written as null when absent, except the plugin pass-through's `error`,
// which is left out. Optional ids read as none also when an array ends before them.
REC_SERVER_PAYLOAD(AzureDevopsAccounts, F(accounts).req())
REC_SERVER_PAYLOAD(AzureDevopsTokenSaved, F(account_id).req(), F(auth).req())
REC_SERVER_PAYLOAD(AzureDevopsSnapshot, F(snapshot).req())
REC_SERVER_PAYLOAD(AzureDevopsPullDetail, F(detail).req())
REC_SERVER_PAYLOAD(AzureDevopsBuildDetail, F(detail).req())
REC_SERVER_PAYLOAD(AzureDevopsBuildLog, F(account_id).req(), F(project).req(), F(build_id).req(), F(log_id).req(),
                   F(log).req(), F(truncated).req())
REC_SERVER_PAYLOAD(AzureDevopsWorkItemDetail, F(detail).req())
REC_SERVER_PAYLOAD(AzureDevopsActivity, F(account_id).req(), F(items).req())
REC_SERVER_PAYLOAD(AzureDevopsActionResult, F(request_id).req(), F(account_id).req(), F(target).req(), F(id).req(),
                   F(ok).req(), F(message).req())
REC_SERVER_PAYLOAD(AzureDevopsPluginResponse, F(status).req(), F(body).req(), F(error).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(AzureDevopsError, F(account_id).opt_or_none(), F(request_id).opt_or_none(), F(message).req())
REC_SERVER_PAYLOAD(GitlabAccounts, F(accounts).req())
REC_SERVER_PAYLOAD(GitlabTokenResult, F(account_id).req(), F(auth).req())
REC_SERVER_PAYLOAD(GitlabSnapshot, F(snapshot).req())
REC_SERVER_PAYLOAD(GitlabError, F(account_id).opt_or_none(), F(message).req())

}  // namespace wendro::server_message
