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
  out.write(block);
  const LineStates& states = lineages.states;
  const std::size_t units = static_cast<std::size_t>(std::max(pedigree.unit_count, 1));
  // Row r is of unit r + 1; rows are formatted several at once. The mothers'
  // IDs are read at random: each is fetched a few rows ahead.
  const auto add_row = [&](std::size_t row, TextBlock& block) {
    const auto u = static_cast<std::int32_t>(row + 1);
    const std::size_t at = static_cast<std::size_t>(u);
    if (at + fetch_ahead < units)
      prefetch_address(&pedigree.ID_table[pedigree.mother_table[at + fetch_ahead]]);
    add_id(block, pedigree, u);
    block.add('\t');
    add_tsv_text(block, names(u));
    block.add('\t');
    if (const std::int32_t m = pedigree.mother_table[u]; m != 0) add_id(block, pedigree, m);
    block.add('\t');
    if (lineages.clan[at] != 0) add_id(block, pedigree, lineages.clan[at]);
    block.add('\t');
    if (pedigree.haplotype_table[u] != no_haplotype) add_tsv_text(block, pedigree.haplotype_of(u));
    block.add('\t');
    const std::int32_t set = lineages.set_of[at];
    if (set >= 0)
      for (std::size_t k = 0; k < states.set_size(set); ++k) {
        if (k > 0) block.add(',');
        add_tsv_text(
            block, pedigree.haplotype_strings[static_cast<std::size_t>(states.set_codes(set)[k])]);
      }
    block.add('\t');
    block.add(certainty_text(lineages.certainty(pedigree, u)));
    block.add('\t');
    if (lineages.lineage[at] != 0) add_number(block, lineages.lineage[at]);
    block.end_line();
  };
  const std::size_t rows =
      pedigree.unit_count > 1 ? static_cast<std::size_t>(pedigree.unit_count - 1) : 0;
  write_rows_in_order(rows, add_row, pool, out);
}

}  // namespace matriline
