/*
 * Gives knowledge entries their record names and field rules. Kind and status are required because
 * their zero values would pass for a proposed lesson.
 */
#include "protocol/knowledge/knowledge_entry.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(KnowledgeKind, V(Lesson, "lesson"), V(Memory, "memory"))
REC_ENUM(KnowledgeStatus, V(Proposed, "proposed"), V(Approved, "approved"))
REC_RECORD(KnowledgeEntry, F(id).req(), F(kind).req(), F(status).req(), F(repo).opt_or_none(), F(name).req(),
           F(body).req(), F(source).opt_or_none(), F(applies_to).def(), F(deleted).def(), F(created_at).req(),
           F(updated_at).req())

}  // namespace wendro
