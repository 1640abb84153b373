// Fields of the TSV tables: text that R's read.delim and pandas read without
// options, whatever bytes a name or a haplotype holds; numbers and IDs
// written straight into the row, without a string of their own.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

#include "model/pedigree.hpp"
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

// A number's digits as std::to_string writes them.
inline void add_number(TextBlock& row, std::int64_t value) {
  constexpr std::size_t most_digits = 20;  // a sign and 19 digits
  char* p = row.room(most_digits);
  row.commit(static_cast<std::size_t>(std::to_chars(p, p + most_digits, value).ptr - p));
}

// A unit's ID as the reports print it (Pedigree::id_text), as one field.
inline void add_id(TextBlock& row, const Pedigree& pedigree, std::int32_t unit) {
  if (pedigree.id_labels.empty())
    add_number(row, pedigree.ID_table[unit]);
  else
    add_tsv_text(row, pedigree.id_labels[static_cast<std::size_t>(pedigree.ID_table[unit])]);
}

}  // namespace matriline
