#include "protocol/server_message/factory/factory.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// `opt_or_none` keys may also be left off the end of the array form; the two `opt` keys of
// the repository rules need their element there (null allowed).
REC_SERVER_PAYLOAD(FactoryFiles, F(request_id).req(), F(scope).req(), F(files).req(), F(repo).opt_or_none(),
                   F(branch).opt_or_none(), F(error).opt_or_none())
REC_SERVER_PAYLOAD(FactoryFileText, F(request_id).req(), F(file).req(), F(text).opt_or_none(),
                   F(revision).opt_or_none(), F(error).opt_or_none())
REC_SERVER_PAYLOAD(FactoryRepoRules, F(request_id).req(), F(project_id).req(), F(factory_toml).opt(), F(error).opt())

}  // namespace wendro::server_message
