/*
 * Maps the views a plugin describes as data to their serialized forms. A view document holds a
 * list of blocks, and the "type" tag of each block selects its fields; tables, forms, button rows
 * and the like are built from the small records declared before them. A reply may carry a new
 * view, a toast, both or neither, as neither key is required.
 */
#include "protocol/plugin/plugin_view.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The tone is shared by toasts, stats, badges, buttons and calendar days, and may be left out in
// each of them. A new tone, field kind or block type needs its wire name here as well as its
// declaration. A table must have both columns and rows, even if empty, while a calendar needs just
// its start.
REC_ENUM(PluginTone, V(Neutral, "neutral"), V(Info, "info"), V(Success, "success"), V(Warning, "warning"),
         V(Danger, "danger"))

REC_RECORD(PluginToast, F(message).req(), F(tone).def())

REC_RECORD(PluginKvItem, F(label).req(), F(value).req())

REC_RECORD(PluginStat, F(label).req(), F(value).req(), F(tone).def())

REC_RECORD(PluginBadge, F(text).req(), F(tone).def())

REC_RECORD(PluginButton, F(label).req(), F(action).req(), F(tone).def(), F(confirm).opt_or_none().omit_absent(),
           F(values).def().omit_empty())

REC_RECORD(PluginTableRow, F(cells).req(), F(actions).def().omit_empty())

REC_ENUM(PluginFieldKind, V(Text, "text"), V(Password, "password"), V(Textarea, "textarea"), V(Number, "number"),
         V(Select, "select"), V(Checkbox, "checkbox"))

REC_RECORD(PluginFieldOption, F(value).req(), F(label).req())

REC_RECORD(PluginField, F(name).req(), F(label).req(), F(kind).req(), F(value).opt_or_none().omit_absent(),
           F(placeholder).opt_or_none().omit_absent(), F(options).def().omit_empty(), F(required).def())

REC_RECORD(PluginCalendarDay, F(date).req(), F(tone).def(), F(label).opt_or_none().omit_absent(),
           F(outline).def().omit_false(), F(dot).def().omit_false())

REC_VARIANT(PluginBlock, Heading, F(text).req())
REC_VARIANT(PluginBlock, Markdown, F(text).req())
REC_VARIANT(PluginBlock, Kv, F(items).req())
REC_VARIANT(PluginBlock, Stats, F(items).req())
REC_VARIANT(PluginBlock, Badges, F(items).req())
REC_VARIANT(PluginBlock, Table, F(columns).req(), F(rows).req())
REC_VARIANT(PluginBlock, Buttons, F(items).req())
REC_VARIANT(PluginBlock, Form, F(fields).req(), F(submit).req())
REC_VARIANT(PluginBlock, Calendar, F(start).req(), F(months).def(), F(days).def().omit_empty(),
            F(select).def().omit_empty())
REC_VARIANT(PluginBlock, Error, F(message).req())
REC_TAGGED(PluginBlock, "type", T(Heading, "heading"), T(Markdown, "markdown"), T(Kv, "kv"), T(Stats, "stats"),
           T(Badges, "badges"), T(Table, "table"), T(Buttons, "buttons"), T(Form, "form"), T(Calendar, "calendar"),
           T(Error, "error"))

REC_RECORD(PluginViewDoc, F(title).opt_or_none().omit_absent(), F(blocks).def(),
           F(refresh_secs).opt_or_none().omit_absent())

REC_RECORD(PluginViewReply, F(view).opt_or_none().omit_absent(), F(toast).opt_or_none().omit_absent())

}  // namespace wendro
