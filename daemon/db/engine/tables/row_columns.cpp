/*
 * Fills typed destinations from the current row, one column for each destination in list order.
 * read_columns visits each variant with a ColumnReader, whose overload for the pointer type picks
 * the matching column accessor. The first failure ends the loop with earlier destinations already
 * written, so a caller must discard them on error.
 */
#include "daemon/db/engine/tables/row_columns.hpp"

namespace wendro::db {

namespace {

struct ColumnReader {
  const Statement& st;
  int i;

  template <class T, class V>
  Result<void> store(Result<V> v, T* out) const {
    if (!v) return std::unexpected(std::move(v.error()));
    *out = std::move(*v);
    return {};
  }
  Result<void> operator()(std::string* out) const { return store(st.text(i), out); }
  Result<void> operator()(std::optional<std::string>* out) const { return store(st.opt_text(i), out); }
  Result<void> operator()(std::int64_t* out) const { return store(st.integer(i), out); }
  Result<void> operator()(std::optional<std::int64_t>* out) const { return store(st.opt_integer(i), out); }
  Result<void> operator()(std::optional<std::int32_t>* out) const {
    auto v = st.opt_integer(i);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v) {
      out->reset();
      return {};
    }
    // The range is checked in 64 bits before the cast, which could not keep a larger value:
    // 2147483647 is stored, 2147483648 is an error.
    if (**v < INT32_MIN || **v > INT32_MAX) return failf("integral value ({}) out of range for column {}", **v, i);
    *out = static_cast<std::int32_t>(**v);
    return {};
  }
  Result<void> operator()(bool* out) const {
    auto v = st.integer(i);
    if (!v) return std::unexpected(std::move(v.error()));
    *out = *v != 0;
    return {};
  }
};

}  // namespace

Result<void> read_columns(const Statement& st, std::initializer_list<ColumnOut> outs) {
  int i = 0;
  for (const ColumnOut& out : outs) {
    if (auto r = std::visit(ColumnReader{st, i}, out); !r) return r;
    ++i;
  }
  return {};
}

}  // namespace wendro::db
