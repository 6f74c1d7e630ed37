/*
 * Declares the credential kinds and the client and stored forms of a saved credential.
 */
#include "protocol/ssh/ssh_credential.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The stored form must carry secret_enc, while its passphrase is optional; the client form
// therefore has a flag for the passphrase alone.
REC_ENUM(SshCredentialKind, V(Key, "key"), V(Password, "password"))

REC_RECORD(SshCredential, F(id).req(), F(node_id).opt_or_none(), F(name).req(), F(kind).req(),
           F(passphrase_set).def(), F(created_at).req(), F(updated_at).req())
REC_RECORD(SshCredentialRecord, F(id).req(), F(name).req(), F(kind).req(), F(secret_enc).req().secret(),
           F(passphrase_enc).opt_or_none().secret(), F(created_at).req(), F(updated_at).req())

}  // namespace wendro
