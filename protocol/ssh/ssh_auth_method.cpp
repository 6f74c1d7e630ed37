/*
 * Declares the SSH authentication methods as a variant tagged by "method".
 */
#include "protocol/ssh/ssh_auth_method.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The *_set flags have defaults, so a missing one reads as false, not as an error. A path or
// credential id is required, since its method means nothing without it. Agent needs only its tag.
REC_VARIANT(SshAuthMethod, KeyFile, F(key_path).req(), F(passphrase_set).def())
REC_VARIANT(SshAuthMethod, KeyStored, F(key_set).def(), F(passphrase_set).def())
REC_VARIANT(SshAuthMethod, Password, F(password_set).def())
REC_VARIANT(SshAuthMethod, SavedKey, F(credential_id).req())
REC_VARIANT(SshAuthMethod, SavedPassword, F(credential_id).req())
REC_TAGGED(SshAuthMethod, "method", T(Agent, "agent"), T(KeyFile, "key_file"), T(KeyStored, "key_stored"),
           T(Password, "password"), T(SavedKey, "saved_key"), T(SavedPassword, "saved_password"))

}  // namespace wendro
