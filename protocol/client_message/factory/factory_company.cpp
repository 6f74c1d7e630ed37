#include "protocol/client_message/factory/factory_company.hpp"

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

}  // namespace wendro::client_message
