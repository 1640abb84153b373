// The report page (--html): one self-contained HTML file with the run's
// summary, the verdict and break tables, and the drawn clans.
#pragma once

#include <string>
#include <string_view>

#include "model/pedigree.hpp"
#include "report/conflict_graph.hpp"
#include "report/output_file.hpp"

namespace matriline {

// What the page shows, as the reports and tables have it.
struct PageInputs {
  const Pedigree& pedigree;
  std::string_view input_name;
  std::string_view version;
  std::string_view table2;     // the text of Table2.txt, with LF line ends
  std::string_view verdicts;   // the --verdicts table
  std::string_view breaks;     // the --breaks table
  const ConflictGraph& graph;  // the drawn clans, names filled in
};

// Text as HTML: '&', '<', '>', '"' and '\'' as entities; well-formed UTF-8
// passes, and every other byte that is not printable ASCII shows as \xNN, as
// in the drawing. With `keep_lines`, tabs and LFs pass too (a table's text).
void append_html(std::string& out, std::string_view text, bool keep_lines = false);

// Writes the page to `out`, whose writes throw when they fail: the figures
// with a line on each, the tables as data that the page's script shows,
// sorts and filters, and each drawn clan as SVG when this build lays out
// drawings, or as its DOT text with how to render it.
void write_report_page(const PageInputs& inputs, OutputFile& out);

}  // namespace matriline
