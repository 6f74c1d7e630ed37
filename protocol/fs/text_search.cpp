/*
 * Describes a search hit and its matched spans as records in which every field is required.
 */
#include "protocol/fs/text_search.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(TextSearchSpan, F(start).req(), F(end).req())
REC_RECORD(TextSearchHit, F(path).req(), F(line).req(), F(column).req(), F(line_text).req(), F(matches).req(),
           F(before).req(), F(after).req())

}  // namespace wendro
