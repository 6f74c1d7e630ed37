/*
 * Declares the batch record, with both of its fields required.
 */
#include "protocol/fs/file_change_batch.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(FileChangeBatch, F(paths).req(), F(truncated).req())

}  // namespace wendro
