/*
 * Declares the listing records; an absent `modified` and a false `is_symlink_dir` are left out
 * when an entry is written.
 */
#include "protocol/fs/fs_entry.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(FsEntryKind, V(Dir, "dir"), V(File, "file"), V(Symlink, "symlink"))

REC_RECORD(FsEntry, F(name).req(), F(path).req(), F(kind).req(), F(size).req(), F(modified).opt_or_none().omit_absent(),
           F(is_symlink_dir).def().omit_false())
REC_RECORD(FsTreeFile, F(path).req(), F(size).req())

}  // namespace wendro
