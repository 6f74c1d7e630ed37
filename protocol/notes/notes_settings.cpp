#include "protocol/notes/notes_settings.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(NotesSyncDirection, V(Pull, "pull"), V(Push, "push"), V(Both, "both"))

// The array form gives all seventeen values, the optional ones as null.
REC_RECORD(NotesSettings, F(vault_id).req(), F(name).req(), F(held).req(), F(nodes).req(), F(configured).req(),
           F(enabled).req(), F(local_dir).opt(), F(user).opt(), F(resolved_dir).req(), F(bucket).opt(),
           F(prefix).opt(), F(endpoint).opt(), F(region).opt(), F(access_key_set).req(), F(secret_key_set).req(),
           F(sync_interval_secs).req(), F(sync_enabled).req())

}  // namespace wendro
