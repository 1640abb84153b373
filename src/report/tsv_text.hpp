// Fields of the TSV tables: text that R's read.delim and pandas read without
// options, whatever bytes a name or a haplotype holds.
#pragma once

#include <string_view>

#include "report/text_block.hpp"

namespace matriline {

// Adds `text` as one field: a tab, CR or LF becomes a blank, so that no
// field splits a row, and a double quote becomes a single one, so that no
// reader takes it for quoting.
inline void add_tsv_text(TextBlock& row, std::string_view text) {
  char* p = row.room(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    p[i] = c == '\t' || c == '\r' || c == '\n' ? ' ' : c == '"' ? '\'' : c;
  }
  row.commit(text.size());
}

}  // namespace matriline
