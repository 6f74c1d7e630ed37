/*
 * Describes the stored credentials as records, with the private key and the token marked secret.
 */
#include "protocol/github/credential.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// GithubToken gives `token` a default because an App sign-in may leave it empty.
REC_RECORD(GithubAppKey, F(app_id).req(), F(slug).req(), F(owner).req(), F(owner_id).opt_or_none(),
           F(private_key).req().secret(), F(installation_id).opt_or_none(), F(repositories).opt_or_none(),
           F(verified_at).opt_or_none())
REC_RECORD(GithubToken, F(token).def().secret(), F(login).opt_or_none(), F(updated_at).def(),
           F(app).opt_or_none().omit_absent(), F(source).opt_or_none().omit_absent())

}  // namespace wendro
