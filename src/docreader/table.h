// Markdown tables in the GitHub syntax, shared by every reader of tabular data:
// each column as wide as its widest cell (in bytes, at least 3).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace docreader {

// One cell's text: "|" escaped, line feeds as spaces, carriage returns dropped, trimmed.
std::string EscapeCell(std::string_view field);

// Appends "| cell | cell |\n" with each cell filled to its column's width;
// fields past the widths are left out, missing ones are empty.
void WriteRow(std::string& out, const std::vector<std::string>& row,
              const std::vector<std::size_t>& widths);

// Bounds on tables read from spreadsheets, whose repeat counts and cell
// references could otherwise make a small file a table of billions of cells.
inline constexpr std::size_t kMaxTableColumns = 16384;
inline constexpr std::size_t kMaxTableCells = std::size_t{1} << 21;
// Set on errors that come from one of these bounds.
inline constexpr base::ErrorKind kTableBoundExceeded{"table bound exceeded"};

enum class TableColumns {
  kHeader,  // as many columns as the header row; longer rows are cut
  kWidest,  // as many as the widest row; shorter rows, the header too, are filled
};

// The table with `rows[0]` as its header, trimmed; empty without rows. Fails
// when the table would pass the output bound.
base::Result<std::string> RenderTable(std::vector<std::vector<std::string>> rows,
                                      TableColumns columns = TableColumns::kHeader);

}  // namespace docreader
