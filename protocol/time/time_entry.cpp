/*
 * Gives tracked time its serialized form. A TimeEntry refers to its project by id but embeds its
 * links and source, which are variants told apart by a "kind" word. Optional fields are marked
 * omit_absent, and the tag and link lists omit_empty.
 */
#include "protocol/time/time_entry.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// Each alternative is bound before REC_TAGGED joins them. The kind word decides which fields
// apply: "azure_devops" goes with a numeric id, "connector" with a text id. Changing a word would
// stop it matching entries already written.
REC_VARIANT(TimeLink, AzureDevops, F(account_id).req(), F(org).req(), F(id).req(),
            F(title).opt_or_none().omit_absent())
REC_VARIANT(TimeLink, Connector, F(plugin_id).req(), F(connector_id).req(), F(id).req(),
            F(title).opt_or_none().omit_absent(), F(url).opt_or_none().omit_absent())
REC_TAGGED(TimeLink, "kind", T(AzureDevops, "azure_devops"), T(Connector, "connector"))

REC_VARIANT(TimeSource, Toggl, F(id).req())
REC_TAGGED(TimeSource, "kind", T(Toggl, "toggl"))

REC_RECORD(TimeProject, F(id).req(), F(name).req(), F(color).req(), F(client).opt_or_none().omit_absent(),
           F(archived).def(), F(removed).def(), F(created_at).req(), F(updated_at).req())

REC_RECORD(TimeEntry, F(id).req(), F(description).def(), F(project_id).opt_or_none().omit_absent(),
           F(tags).def().omit_empty(), F(start).req(), F(end).opt_or_none().omit_absent(),
           F(owner).opt_or_none().omit_absent(), F(links).def().omit_empty(), F(source).opt_or_none().omit_absent(),
           F(removed).def(), F(created_at).req(), F(updated_at).req())

REC_RECORD(TimeTask, F(id).req(), F(title).req(), F(subtitle).opt_or_none().omit_absent(),
           F(url).opt_or_none().omit_absent())

}  // namespace wendro
