/*
 * Turns the printer's marked stream into aligned text, one formfeed-ended section at a time. Each
 * section is cut into lines of cells and trimmed, then column widths are computed for the whole
 * section before a line is written, since a later line can widen an earlier one. Cells are offsets
 * into the input view, so the input must outlive the run. Escape bytes stay in those ranges and
 * are dropped only on output.
 */
#include "rt/gogen/tabwriter.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qk::gogen {
namespace {

constexpr int kTabWidth = 8;
constexpr int kPadding = 1;

struct Cell {
  size_t begin, end;  // the cell's text in the input (escapes included)
  int width;          // in runes, escapes not counted
  bool htab;          // terminated by '\t'
};

struct Line {
  std::vector<Cell> cells;  // terminated cells
  size_t restBegin, restEnd;  // the text after the last terminator
};

// Counts UTF-8 lead bytes, skipping continuation bytes and the escape byte: a two-byte letter
// between escapes has width 1.
int runeWidth(std::string_view s) {
  int n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80 && c != 0xff) n++;
  return n;
}

class Aligner {
 public:
  explicit Aligner(std::string_view in) : in_(in) {}

  std::string run() {
    size_t i = 0;
    while (i <= in_.size()) {
      // One section: lines up to a formfeed or the end.
      lines_.clear();
      bool ff = false;
      for (;;) {
        Line l;
        size_t cellStart = i;
        // Inside escapes, tabs and line breaks are plain text, so a multi-line literal stays
        // within one cell.
        bool esc = false;
        while (i < in_.size()) {
          char c = in_[i];
          if (c == kTabEscape) esc = !esc;
          else if (!esc && (c == '\t' || c == '\v')) {
            l.cells.push_back({cellStart, i, runeWidth(in_.substr(cellStart, i - cellStart)), c == '\t'});
            cellStart = i + 1;
          } else if (!esc && (c == '\n' || c == '\f')) break;
          i++;
        }
        l.restBegin = cellStart;
        l.restEnd = i;
        trimLine(l);
        lines_.push_back(std::move(l));
        if (i >= in_.size()) {
          // One past the end stops the outer loop; an input ending in a formfeed leaves i at the
          // size and gets one last, empty section.
          i = in_.size() + 1;
          break;
        }
        char c = in_[i++];
        if (c == '\f') {
          ff = true;
          break;
        }
      }
      widths_.assign(lines_.size(), {});
      format(0, lines_.size(), 0);
      for (size_t k = 0; k < lines_.size(); k++) {
        writeLine(k);
        if (k + 1 < lines_.size() || ff) out_ += '\n';
      }
    }
    return std::move(out_);
  }

 private:
  // Drops trailing blanks and empty trailing cells.
  void trimLine(Line& l) {
    auto blankOnly = [&](size_t b, size_t e) {
      for (size_t k = b; k < e; k++)
        if (in_[k] != ' ') return false;
      return true;
    };
    while (l.restEnd > l.restBegin && in_[l.restEnd - 1] == ' ') l.restEnd--;
    if (l.restEnd > l.restBegin) return;
    while (!l.cells.empty()) {
      Cell& c = l.cells.back();
      if (!blankOnly(c.begin, c.end)) {
        size_t e = c.end;
        while (e > c.begin && in_[e - 1] == ' ') e--;
        // The last non-blank cell becomes the rest of the line, so its width no longer counts
        // towards its column.
        l.restBegin = c.begin;
        l.restEnd = e;
        l.cells.pop_back();
        return;
      }
      l.cells.pop_back();
    }
    l.restBegin = l.restEnd;
  }

  // Column `col` of the lines [l0, l1): each run of consecutive lines that
  // have a cell there is one block of one width.
  void format(size_t l0, size_t l1, size_t col) {
    size_t i = l0;
    while (i < l1) {
      if (lines_[i].cells.size() <= col) {
        i++;
        continue;
      }
      size_t j = i;
      int width = 0;
      bool discardable = true;
      for (; j < l1 && lines_[j].cells.size() > col; j++) {
        const Cell& c = lines_[j].cells[col];
        // Cells of widths 1 and 3 give the column width 4, so they are followed by 3 spaces and 1
        // space.
        width = std::max(width, c.width + kPadding);
        if (c.width > 0 || c.htab) discardable = false;
      }
      if (discardable) width = 0;
      for (size_t k = i; k < j; k++) {
        if (widths_[k].size() <= col) widths_[k].resize(col + 1);
        widths_[k][col] = width;
      }
      // The next column is split only within this block, so a line lacking this column separates
      // the deeper columns too.
      format(i, j, col + 1);
      i = j;
    }
  }

  void writeText(size_t b, size_t e) {
    for (size_t k = b; k < e; k++)
      if (in_[k] != kTabEscape) out_ += in_[k];
  }

  void writeLine(size_t k) {
    const Line& l = lines_[k];
    bool leading = true;
    for (size_t c = 0; c < l.cells.size(); c++) {
      const Cell& cell = l.cells[c];
      int w = c < widths_[k].size() ? widths_[k][c] : 0;
      if (cell.end == cell.begin && leading) {
        // Indentation: tabs up to the column's width.
        if (w > 0) out_.append(static_cast<size_t>((w + kTabWidth - 1) / kTabWidth), '\t');
        continue;
      }
      leading = false;
      writeText(cell.begin, cell.end);
      if (w > cell.width) out_.append(static_cast<size_t>(w - cell.width), ' ');
    }
    writeText(l.restBegin, l.restEnd);
  }

  std::string_view in_;
  std::vector<Line> lines_;
  std::vector<std::vector<int>> widths_;
  std::string out_;
};

}  // namespace

std::string alignCells(std::string_view in) { return Aligner(in).run(); }

}  // namespace qk::gogen
