/*
 * Builds the text of the listing commands in memory, as padded table lines or pretty-printed JSON,
 * and leaves the printing to the caller.
 */
#include "client/cli/output_forms.hpp"

#include "util/json/writer.hpp"

namespace wendro::client {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes, so a two-byte "é" counts as one.
std::size_t char_count(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::string table_row(const std::vector<Column>& columns, const Row& row) {
  std::string out;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) out += ' ';
    out += row[i];
    // Cells beyond the declared columns are written without padding.
    if (i + 1 < row.size() && i < columns.size())
      for (auto n = char_count(row[i]); n < columns[i].width; ++n) out += ' ';
  }
  return out + "\n";
}

std::string table_text(const std::vector<Column>& columns, const std::vector<Row>& rows) {
  Row header;
  for (const auto& c : columns) header.push_back(c.header);
  std::string out = table_row(columns, header);
  for (const auto& r : rows) out += table_row(columns, r);
  return out;
}

std::string json_output(const json::Value& value) { return json::to_pretty(value) + "\n"; }

}  // namespace wendro::client
