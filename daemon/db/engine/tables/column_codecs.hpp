#pragma once
// Codecs of the column kinds several tables share (see daemon/db/engine/tables/columns.hpp): ids, times, counts
// and record JSON. A NULL in an optional value's column is the value left out, not damage; a
// value of the wrong storage type makes the row unreadable.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "daemon/db/engine/tables/columns.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "protocol/rec/rec.hpp"
#include "util/uuid.hpp"

namespace wendro::db {

inline Error not_a_uuid(const std::string& text, const Error& why) {
  return Error("UUID parsing failed: " + why.message() + ": " + text);
}

struct UuidText {
  static void bind(Statement& st, int i, const Uuid& v) { st.bind(i, v.to_string()); }
  static ColumnRead read(const Statement& st, int i, Uuid& v) {
    auto text = st.text(i);
    if (!text) return unreadable(std::move(text.error()));
    auto id = Uuid::parse(*text);
    if (!id) return damaged(not_a_uuid(*text, id.error()));
    v = *id;
    return {};
  }
};

// A damaged id reads as none.
struct OptionalUuidText {
  static void bind(Statement& st, int i, const std::optional<Uuid>& v) {
    if (v) st.bind(i, v->to_string());
    else st.bind_null(i);
  }
  static ColumnRead read(const Statement& st, int i, std::optional<Uuid>& v) {
    auto text = st.opt_text(i);
    if (!text) return unreadable(std::move(text.error()));
    v.reset();
    if (!*text) return {};
    auto id = Uuid::parse(**text);
    if (!id) return damaged(not_a_uuid(**text, id.error()));
    v = *id;
    return {};
  }
};

// "2025-03-04T05:06:07+00:00"; a damaged time reads as now, so that the row sorts as new.
struct OffsetTime {
  static void bind(Statement& st, int i, Timestamp v) { st.bind(i, format_time_offset(v)); }
  static ColumnRead read(const Statement& st, int i, Timestamp& v) {
    auto text = st.text(i);
    if (!text) return unreadable(std::move(text.error()));
    auto time = parse_time(*text);
    v = time.value_or(utc_now());
    if (!time) return damaged(Error("not a time: " + *text));
    return {};
  }
};

// The same of a time that may be absent; a damaged time reads as none.
struct OptionalOffsetTime {
  static void bind(Statement& st, int i, const std::optional<Timestamp>& v) {
    st.bind(i, format_optional_time_offset(v));
  }
  static ColumnRead read(const Statement& st, int i, std::optional<Timestamp>& v) {
    auto text = st.opt_text(i);
    if (!text) return unreadable(std::move(text.error()));
    v.reset();
    if (!*text) return {};
    v = parse_time(**text);
    if (!v) return damaged(Error("not a time: " + **text));
    return {};
  }
};

// A 32-bit integer; a stored value outside the range makes the row unreadable.
struct OptionalInt32 {
  static void bind(Statement& st, int i, const std::optional<std::int32_t>& v) {
    if (v) st.bind(i, *v);
    else st.bind_null(i);
  }
  static ColumnRead read(const Statement& st, int i, std::optional<std::int32_t>& v) {
    auto n = st.opt_integer(i);
    if (!n) return unreadable(std::move(n.error()));
    v.reset();
    if (!*n) return {};
    if (**n < INT32_MIN || **n > INT32_MAX)
      return unreadable(Error::format("integral value ({}) out of range for column {}", **n, i));
    v = static_cast<std::int32_t>(**n);
    return {};
  }
};

// An unsigned count; a negative one (or one too large for the field) reads as 0, and NULL
// as 0 too.
template <class T>
struct Count {
  static void bind(Statement& st, int i, T v) { st.bind(i, static_cast<std::int64_t>(v)); }
  static ColumnRead read(const Statement& st, int i, T& v) {
    v = 0;
    auto n = st.opt_integer(i);
    if (!n) return unreadable(std::move(n.error()));
    if (!*n) return {};
    if (**n < 0 || static_cast<std::uint64_t>(**n) > std::numeric_limits<T>::max())
      return damaged(Error::format("count out of range: {}", **n));
    v = static_cast<T>(**n);
    return {};
  }
};

// The same of a count that may be absent (NULL), a damaged one reading as 0.
template <class T>
struct OptionalCount {
  static void bind(Statement& st, int i, const std::optional<T>& v) {
    if (v) st.bind(i, static_cast<std::int64_t>(*v));
    else st.bind_null(i);
  }
  static ColumnRead read(const Statement& st, int i, std::optional<T>& v) {
    v.reset();
    if (st.is_null(i)) return {};
    T n = 0;
    auto r = Count<T>::read(st, i, n);
    v = n;
    return r;
  }
};

// A declared record (or list, or enumeration) in its compact JSON; a damaged one reads as the
// field's default. `Nullable`: NULL also reads as the default (older rows).
template <class T, bool Nullable = false>
struct RecordJson {
  static void bind(Statement& st, int i, const T& v) { st.bind(i, rec::to_json(v)); }
  static ColumnRead read(const Statement& st, int i, T& v) {
    if (Nullable && st.is_null(i)) {
      v = T{};
      return {};
    }
    auto text = st.text(i);
    if (!text) return unreadable(std::move(text.error()));
    auto value = rec::read_text<T>(*text);
    if (!value) {
      v = T{};
      return damaged(std::move(value.error()));
    }
    v = std::move(*value);
    return {};
  }
};

// The same of a record that may be absent.
template <class T>
struct OptionalRecordJson {
  static void bind(Statement& st, int i, const std::optional<T>& v) {
    if (v) st.bind(i, rec::to_json(*v));
    else st.bind_null(i);
  }
  static ColumnRead read(const Statement& st, int i, std::optional<T>& v) {
    auto text = st.opt_text(i);
    if (!text) return unreadable(std::move(text.error()));
    v.reset();
    if (!*text) return {};
    auto value = rec::read_text<T>(**text);
    if (!value) return damaged(std::move(value.error()));
    v = std::move(*value);
    return {};
  }
};

}  // namespace wendro::db
