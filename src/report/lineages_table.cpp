// Rows of the lineage table, written in blocks.
#include "report/lineages_table.hpp"

#include <algorithm>
#include <string>

#include "platform/pages.hpp"
#include "report/table_rows.hpp"
#include "report/tsv_text.hpp"

namespace matriline {

namespace {

// Rows ahead of the one being formatted whose data read at random is
// fetched into the cache.
constexpr std::size_t fetch_ahead = 16;

// Returns views of string literals, so the text outlives the call. The return after the switch
// gives a value outside the four enumerators the text "none".
std::string_view certainty_text(Certainty c) {
  switch (c) {
    case Certainty::observed:
      return "observed";
    case Certainty::certain:
      return "certain";
    case Certainty::ambiguous:
      return "ambiguous";
    case Certainty::none:
      return "none";
  }
  return "none";
}

}  // namespace

// Wraps the plain name list in a TableNames and hands over to the overload below, which does all
// the writing.
void write_lineages_table(const Pedigree& pedigree, const Lineages& lineages,
                          const std::vector<std::string_view>& names, WorkerPool& pool,
                          OutputFile& out) {
  write_lineages_table(pedigree, lineages, TableNames(names), pool, out);
}

void write_lineages_table(const Pedigree& pedigree, const Lineages& lineages,
                          const TableNames& names, WorkerPool& pool, OutputFile& out) {
  TextBlock block(out.line_end());
  block.add(lineages_header);
  block.end_line();
  // The header must go out before any row does. This block is then finished with: the `block`
  // inside add_row is its own parameter, so rows formatted at once share no text buffer.
  out.write(block);
  const LineStates& states = lineages.states;
  const std::size_t units = static_cast<std::size_t>(std::max(pedigree.unit_count, 1));
  // Row r is of unit r + 1; rows are formatted several at once. The mothers'
  // IDs are read at random: each is fetched a few rows ahead.
  const auto add_row = [&](std::size_t row, TextBlock& block) {
    const auto u = static_cast<std::int32_t>(row + 1);
    const std::size_t at = static_cast<std::size_t>(u);
    // Keeps the look-ahead inside mother_table; the last rows fetch nothing.
    if (at + fetch_ahead < units)
      prefetch_address(&pedigree.ID_table[pedigree.mother_table[at + fetch_ahead]]);
    const std::int32_t m = pedigree.mother_table[u];
    const std::int32_t clan = lineages.clan[at];
    const std::string_view name = names(u);
    const bool observed = pedigree.haplotype_table[u] != no_haplotype;
    // A negative set means no inferred haplotypes: the count is then 0, so the null `codes` is
    // never read.
    const std::int32_t set = lineages.set_of[at];
    const std::size_t inferred = set >= 0 ? states.set_size(set) : 0;
    const std::int32_t* codes = set >= 0 ? states.set_codes(set) : nullptr;
    const std::string_view certainty = certainty_text(lineages.certainty(pedigree, u));
    // The row's room: its fields, 7 tabs and a line end.
    std::size_t room = id_room(pedigree, u) + name.size() + (m != 0 ? id_room(pedigree, m) : 0) +
                       (clan != 0 ? id_room(pedigree, clan) : 0) + certainty.size() + most_digits +
                       9;
    if (observed) room += pedigree.haplotype_of(u).size();
    // Counts a comma for each haplotype, one more than is written: three of 5 bytes reserve 18 and
    // use 17. A field added to the row below needs its length added to `room` too.
    for (std::size_t k = 0; k < inferred; ++k)
      room += pedigree.haplotype_strings[static_cast<std::size_t>(codes[k])].size() + 1;
    RowCursor row_at(block, room);
    row_at.add_id(pedigree, u);
    row_at.add('\t');
    row_at.add_text(name);
    row_at.add('\t');
    // Unit 0 stands for no mother. The field stays empty but its tab is still written, which keeps
    // later columns in place.
    if (m != 0) row_at.add_id(pedigree, m);
    row_at.add('\t');
    if (clan != 0) row_at.add_id(pedigree, clan);
    row_at.add('\t');
    if (observed) row_at.add_text(pedigree.haplotype_of(u));
    row_at.add('\t');
    for (std::size_t k = 0; k < inferred; ++k) {
      if (k > 0) row_at.add(',');
      row_at.add_text(pedigree.haplotype_strings[static_cast<std::size_t>(codes[k])]);
    }
    row_at.add('\t');
    row_at.add(certainty);
    row_at.add('\t');
    if (lineages.lineage[at] != 0) row_at.add_number(lineages.lineage[at]);
    row_at.end_line();
  };
  // Unit 0 gets no row: a count of 5 gives rows 0 to 4 exclusive, units 1 to 4. The test keeps a
  // count of 0 from turning into a huge unsigned number.
  const std::size_t rows =
      pedigree.unit_count > 1 ? static_cast<std::size_t>(pedigree.unit_count - 1) : 0;
  write_rows_in_order(rows, add_row, pool, out);
}

}  // namespace matriline
