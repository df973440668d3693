// Elastic tabstops for the printer's output: lines are cut into cells by
// cell terminators, and the cells of one column in consecutive lines are
// padded to one width, so that struct fields, key-value pairs and line
// comments line up. The printer's stream uses:
//   '\t'  a cell terminator (leading empty cells are the indentation and
//         are written as tabs),
//   '\v'  a cell terminator whose column may be dropped when it is empty,
//   '\n'  a line break, '\f' a line break that also ends every column,
//   0xff  brackets around text passed through as it is (comments, string
//         literals), counted by its runes.
// Trailing blanks and terminators of a line are dropped.
#pragma once

#include <string>
#include <string_view>

namespace qk::gogen {

inline constexpr char kTabEscape = '\xff';

// Tab width 8, padding 1, padding by spaces, indentation by tabs.
std::string alignCells(std::string_view in);

}  // namespace qk::gogen
