#include "util/terminal/screen_grid.hpp"

#include <algorithm>
#include <cstdlib>

namespace wendro::terminal {
namespace {

// Up to this many scrollback lines, rows keep their whole storage when they scroll off (at most
// a few tens of MB); a longer scrollback gives back what its lines do not use, at the cost of
// an allocation per line.
constexpr std::size_t kFullRowsUpTo = 10'000;

Cell empty_cell(const Pen& pen) { return Cell{0, pen.fg, pen.bg, pen.attrs, 0}; }

// An empty cell of the default pen: the scrollback keeps lines without such trailing cells.
bool is_blank(const Cell& c) { return c.ch == 0 && c.pen().is_default(); }

}  // namespace

void Row::materialize(std::size_t col) {
  col = std::min(col, cells.size());
  if (col <= used) return;
  std::fill(cells.begin() + used, cells.begin() + static_cast<std::ptrdiff_t>(col), Cell{});
  used = static_cast<std::uint16_t>(col);
}

void Row::clear(const Pen& pen) {
  if (pen.is_default()) {
    used = 0;
    return;
  }
  std::fill(cells.begin(), cells.end(), empty_cell(pen));
  used = static_cast<std::uint16_t>(cells.size());
}

void Row::set_width(std::size_t new_width, const Pen& pen) {
  const std::size_t old = cells.size();
  if (new_width <= old) {
    cells.resize(new_width);
    used = static_cast<std::uint16_t>(std::min<std::size_t>(used, new_width));
    return;
  }
  cells.resize(new_width);
  if (pen.is_default()) return;
  materialize(old);
  std::fill(cells.begin() + static_cast<std::ptrdiff_t>(old), cells.end(), empty_cell(pen));
  used = static_cast<std::uint16_t>(new_width);
}

ScreenGrid::ScreenGrid(std::uint16_t columns, std::uint16_t rows, std::size_t scrollback_max)
    : cols_(columns), rows_(rows), scrollback_max_(scrollback_max), alt_rows_(rows) {
  lines_.resize(rows);
  for (auto& r : lines_) r.cells.resize(columns);
  for (auto& r : alt_rows_) r.cells.resize(columns);
}

Row ScreenGrid::take_row() {
  Row out;
  if (scrollback_size() + 1 > scrollback_max_) {
    out = std::move(lines_.front());
    lines_.pop_front();
  }
  return out;
}

void ScreenGrid::scroll_rows(int top, int bottom, int n, const Pen& pen) {
  const int height = bottom - top;
  if (n == 0 || height <= 0) return;
  if (std::abs(n) >= height) {
    for (int r = top; r < bottom; ++r) row(r).clear(pen);
    return;
  }
  if (n > 0 && top == 0 && !alt_) {
    for (int i = 0; i < n; ++i) {
      Row fresh = take_row();
      // The top row becomes scrollback.
      if (scrollback_max_ > kFullRowsUpTo && rows_ > 0) compact(lines_[first_screen_line()], fresh);
      fresh.set_width(cols_, Pen{});
      fresh.clear(pen);
      lines_.push_back(std::move(fresh));
    }
    if (bottom < rows_) {
      // The rows below the region stay where they were.
      const auto screen = lines_.begin() + static_cast<std::ptrdiff_t>(first_screen_line());
      std::rotate(screen + (bottom - n), screen + (rows_ - n), screen + rows_);
    }
    return;
  }
  auto rotate = [&](auto begin) {
    if (n > 0) {
      std::rotate(begin + top, begin + top + n, begin + bottom);
      for (int r = bottom - n; r < bottom; ++r) row(r).clear(pen);
    } else {
      std::rotate(begin + top, begin + bottom + n, begin + bottom);
      for (int r = top; r < top - n; ++r) row(r).clear(pen);
    }
  };
  if (alt_) {
    rotate(alt_rows_.begin());
  } else {
    rotate(lines_.begin() + static_cast<std::ptrdiff_t>(first_screen_line()));
  }
}

void ScreenGrid::scroll_cells(int r, int left, int right, int n, const Pen& pen) {
  Row& line = row(r);
  right = std::min<int>(right, static_cast<int>(line.width()));
  const int width = right - left;
  if (n == 0 || width <= 0) return;
  if (std::abs(n) >= width) {
    erase(r, left, right, pen);
    return;
  }
  line.materialize(line.width());
  auto cells = line.cells.begin();
  if (n > 0) {
    std::move(cells + left + n, cells + right, cells + left);
    std::fill(cells + right - n, cells + right, empty_cell(pen));
  } else {
    std::move_backward(cells + left, cells + right + n, cells + right);
    std::fill(cells + left, cells + left - n, empty_cell(pen));
  }
}

void ScreenGrid::erase(int r, int left, int right, const Pen& pen) {
  Row& line = row(r);
  const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(right), line.width());
  const auto begin = static_cast<std::size_t>(left);
  if (begin >= end) return;
  if (pen.is_default() && end >= line.used) {
    line.used = static_cast<std::uint16_t>(std::min<std::size_t>(line.used, begin));
    return;
  }
  line.materialize(end);
  std::fill(line.cells.begin() + static_cast<std::ptrdiff_t>(begin),
            line.cells.begin() + static_cast<std::ptrdiff_t>(end), empty_cell(pen));
}

void ScreenGrid::put(int r, int col, char32_t ch, std::uint16_t extra, int width, const Pen& pen) {
  Row& line = row(r);
  const auto c = static_cast<std::size_t>(col);
  if (c >= line.width()) return;
  line.materialize(c);
  line.cells[c] = Cell{ch, pen.fg, pen.bg, pen.attrs, extra};
  if (line.used <= c) line.used = static_cast<std::uint16_t>(c + 1);
  if (width == 2 && c + 1 < line.width()) {
    // The spacer keeps the pen of the cell it replaces.
    if (line.used <= c + 1) {
      line.cells[c + 1] = Cell{};
      line.used = static_cast<std::uint16_t>(c + 2);
    }
    line.cells[c + 1].ch = kWideSpacer;
  }
}

void ScreenGrid::compact(Row& line, Row& heir) {
  // A line keeps only the cells written while it is scrollback: kept whole, 200,000 lines of
  // 80 columns hold 250 MiB whatever they say (a line whose one character sits far right, as
  // lines fed without carriage returns have, kept its whole row).
  if (line.used >= line.cells.capacity()) return;
  std::vector<Cell> kept(line.cells.begin(), line.cells.begin() + line.used);
  // Its whole row's storage is the new row's, which then allocates nothing.
  heir.cells = std::move(line.cells);
  heir.used = 0;
  line.cells = std::move(kept);
}

bool ScreenGrid::row_is_empty(const Row& line) const {
  for (std::size_t c = 0; c < line.used; ++c)
    if (line.cells[c].ch != 0) return false;
  return true;
}

int ScreenGrid::resize(std::uint16_t columns, std::uint16_t rows, int cursor_row, const Pen& pen) {
  int moved = 0;
  if (!alt_ && rows < rows_) {
    // Keep the rows that hold text or the cursor: the screen scrolls up over them.
    int r = rows_ - 1;
    for (; r >= rows; --r)
      if (!row_is_empty(row(r)) || r == cursor_row) break;
    const int first_blank = r + 1;
    if (first_blank > rows) {
      scroll_rows(0, rows_, first_blank - rows, pen);
      moved -= first_blank - rows;
    }
  }
  const std::uint16_t old_rows = rows_;
  if (rows < old_rows) {
    lines_.erase(lines_.end() - (old_rows - rows), lines_.end());
    alt_rows_.resize(rows);
  }
  for (std::size_t i = lines_.size() - std::min<std::size_t>(rows, old_rows); i < lines_.size(); ++i)
    lines_[i].set_width(columns, pen);
  for (auto& r : alt_rows_) r.set_width(columns, pen);
  for (int i = old_rows; i < rows; ++i) {
    Row fresh;
    fresh.cells.resize(columns);
    fresh.clear(pen);
    lines_.push_back(fresh);
    alt_rows_.push_back(std::move(fresh));
  }
  cols_ = columns;
  rows_ = rows;
  if (!alt_) {
    // Rows added at the bottom are taken back from the scrollback, the screen moving down.
    for (int i = old_rows; i < rows && lines_.size() > rows_; ++i) {
      lines_.pop_back();
      Row& back = lines_[first_screen_line()];
      std::size_t keep = back.used;
      while (keep > 0 && is_blank(back.cells[keep - 1])) --keep;
      back.used = static_cast<std::uint16_t>(std::min<std::size_t>(keep, back.width()));
      back.set_width(columns, Pen{});
      ++moved;
    }
  }
  return moved;
}

std::uint16_t ScreenGrid::intern_extra(const std::u32string& marks, const std::shared_ptr<const Link>& link) {
  if (marks.empty() && !link) return 0;
  auto key = std::make_pair(marks, link.get());
  if (auto it = extra_index_.find(key); it != extra_index_.end()) return it->second;
  // Once the table is full, cells get no more marks or links.
  if (extras_.size() >= 0xFFFF) return 0;
  const auto index = static_cast<std::uint16_t>(extras_.size());
  extras_.push_back({marks, link});
  extra_index_.emplace(std::move(key), index);
  return index;
}

}  // namespace wendro::terminal
