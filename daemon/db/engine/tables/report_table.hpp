#pragma once
// The reports table's columns, declared once on ReportRow. A column that does not read as its
// kind (an id that is no UUID, attachments that are no JSON array, an agent that is no agent
// record) makes the row an error the caller sees; an unknown level or source, a time out of
// range and a linked id that is no UUID fall back and are reported.

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/tables/report_agent.hpp"
#include "daemon/db/engine/tables/row_readers.hpp"
#include "daemon/db/engine/tables/columns.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::db::report_columns {

inline std::unexpected<ColumnFault> conversion(int column, std::string_view what) {
  return unreadable(Error::format("Conversion error from type Text at index: {}, {}", column, what));
}

struct Id {
  static void bind(Statement& st, int i, const std::string& v) { st.bind(i, v); }
  static ColumnRead read(const Statement& st, int i, std::string& v) {
    auto text = st.text(i);
    if (!text) return unreadable(std::move(text.error()));
    v = canonical_uuid(*text);
    if (v.empty()) return conversion(i, "invalid UUID");
    return {};
  }
};

// A link to another record; one that is no UUID reads as none.
struct LinkedId {
  static void bind(Statement& st, int i, const std::optional<std::string>& v) { st.bind(i, v); }
  static ColumnRead read(const Statement& st, int i, std::optional<std::string>& v) {
    auto text = st.opt_text(i);
    if (!text) return unreadable(std::move(text.error()));
    v.reset();
    if (!*text) return {};
    std::string id = canonical_uuid(**text);
    if (id.empty()) return damaged(Error("not a UUID: " + **text));
    v = std::move(id);
    return {};
  }
};

struct Source {
  static void bind(Statement& st, int i, ReportSource v) { st.bind(i, v == ReportSource::System ? "system" : "agent"); }
  static ColumnRead read(const Statement& st, int i, ReportSource& v) {
    auto text = st.text(i);
    if (!text) return unreadable(std::move(text.error()));
    v = *text == "system" ? ReportSource::System : ReportSource::Agent;
    if (*text != "system" && *text != "agent") return damaged(Error("unknown report source: " + *text));
    return {};
  }
};

struct Level {
  static void bind(Statement& st, int i, ReportLevel v) { st.bind(i, report_level_name(v)); }
  static ColumnRead read(const Statement& st, int i, ReportLevel& v) {
    auto text = st.text(i);
    if (!text) return unreadable(std::move(text.error()));
    for (ReportLevel l : {ReportLevel::Info, ReportLevel::Success, ReportLevel::Warning, ReportLevel::Error})
      if (*text == report_level_name(l)) {
        v = l;
        return {};
      }
    v = ReportLevel::Info;
    return damaged(Error("unknown report level: " + *text));
  }
};

// A JSON array, in compact form.
struct Attachments {
  static void bind(Statement& st, int i, const json::Value& v) { st.bind(i, json::to_compact(v)); }
  static ColumnRead read(const Statement& st, int i, json::Value& v) {
    auto text = st.text(i);
    if (!text) return unreadable(std::move(text.error()));
    auto value = json::parse(*text);
    if (!value || !value->is_array()) return conversion(i, "invalid attachments JSON");
    v = std::move(*value);
    return {};
  }
};

// The agent that posted the report as its JSON record, or NULL; a text that is no such
// record makes the row unreadable, naming the reader's refusal.
struct Agent {
  static void bind(Statement& st, int i, const std::optional<ReportAgent>& v) {
    if (v) st.bind(i, rec::to_json(*v));
    else st.bind_null(i);
  }
  static ColumnRead read(const Statement& st, int i, std::optional<ReportAgent>& v) {
    v.reset();
    if (st.is_null(i)) return {};
    auto text = st.text(i);
    if (!text) return unreadable(std::move(text.error()));
    auto agent = parse_report_agent(std::move(*text));
    if (!agent) return conversion(i, "invalid agent JSON: " + agent.error().to_string());
    v = std::move(*agent);
    return {};
  }
};

struct Tags {
  static void bind(Statement& st, int i, const std::vector<std::string>& v) {
    json::Array tags;
    for (const auto& t : v) tags.emplace_back(t);
    st.bind(i, json::to_compact(json::Value(std::move(tags))));
  }
  static ColumnRead read(const Statement& st, int i, std::vector<std::string>& v) {
    auto text = st.text(i);
    if (!text) return unreadable(std::move(text.error()));
    auto list = string_array(*text);
    if (!list) return conversion(i, "invalid tags JSON");
    v = std::move(*list);
    return {};
  }
};

// Milliseconds since the epoch; one outside the years 1 to 9999 reads as the epoch.
struct Millis {
  static void bind(Statement& st, int i, Timestamp v) { st.bind(i, v.unix_ms()); }
  static ColumnRead read(const Statement& st, int i, Timestamp& v) {
    auto ms = st.integer(i);
    if (!ms) return unreadable(std::move(ms.error()));
    constexpr std::int64_t kMax = 253402300799999;  // 9999-12-31T23:59:59.999Z
    constexpr std::int64_t kMin = -62135596800000;  // 0001-01-01T00:00:00Z
    v = Timestamp();
    if (*ms > kMax || *ms < kMin) return damaged(Error::format("time out of range: {} ms", *ms));
    v = Timestamp::from_unix_ms(*ms);
    return {};
  }
};

}  // namespace wendro::db::report_columns

namespace wendro::db {

inline constexpr auto kReportTable = [] {
  using namespace report_columns;
  return table<ReportRow>(
      "reports", col<&ReportRow::id, Id>("id"), col<&ReportRow::project_id, LinkedId>("project_id"),
      col<&ReportRow::task_id, LinkedId>("task_id"), col<&ReportRow::task_name>("task_name"),
      col<&ReportRow::run_id, LinkedId>("run_id"), col<&ReportRow::session_id, LinkedId>("session_id"),
      col<&ReportRow::source, Source>("source"), col<&ReportRow::level, Level>("level"),
      col<&ReportRow::title>("title"), col<&ReportRow::body>("body"),
      col<&ReportRow::attachments, Attachments>("attachments"),
      col<&ReportRow::created_at, Millis>("created_at_ms"), col<&ReportRow::updated_at, Millis>("updated_at_ms"),
      col<&ReportRow::read>("read"), col<&ReportRow::pinned>("pinned"), col<&ReportRow::tags, Tags>("tags"),
      col<&ReportRow::archived>("archived"), col<&ReportRow::agent_id, LinkedId>("agent_id"),
      col<&ReportRow::agent, Agent>("agent"), col<&ReportRow::account>("account"));
}();
using ReportSql = TableSql<kReportTable>;

}  // namespace wendro::db
