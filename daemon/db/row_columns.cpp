/*
 * Fills typed destinations from a result row: read_columns walks the list, and std::visit picks
 * the ColumnReader overload for each pointer's type, which settles whether the column is read as
 * text or integer and whether it is optional.
 */
#include "daemon/db/row_columns.hpp"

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
    // The position in the list is the column number. Destinations before a failing column have
    // already been written.
    if (auto r = std::visit(ColumnReader{st, i}, out); !r) return r;
    ++i;
  }
  return {};
}

}  // namespace wendro::db
