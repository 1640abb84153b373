// One row per sequenced individual: the pedigree's facts, the comparison's
// count, pruning's choice with its ties, and the diagnosis' reading.
#include "report/verdicts_table.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "report/breaks_table.hpp"
#include "report/table_rows.hpp"
#include "report/tsv_text.hpp"

namespace matriline {

std::string_view verdict_of(const UnitFinding& f, bool removed, bool unresolved) {
  if (f.sample >= 0) return verdict_sample;
  if (f.link >= 0) return removed ? verdict_removed_below_break : verdict_below_break;
  if (removed) return verdict_removed_consistent;
  return unresolved ? verdict_unresolved : verdict_consistent;
}

void write_verdicts_table(const VerdictInputs& in, OutputFile& out) {
  WorkerPool alone(0);
  write_verdicts_table(in, alone, out);
}

void write_verdicts_table(const VerdictInputs& in, WorkerPool& pool, OutputFile& out) {
  const Pedigree& pedigree = in.pedigree;
  const Pruning& pruning = in.pruning;
  // Records per unit and the order of first records: h_list positions
  // grouped by unit.
  const std::size_t h = pedigree.h_list.size();
  std::vector<std::pair<std::int32_t, std::int32_t>> by_unit(h);  // (unit, position)
  for (std::size_t p = 0; p < h; ++p)
    by_unit[p] = {pedigree.h_list[p], static_cast<std::int32_t>(p)};
  std::sort(by_unit.begin(), by_unit.end());
  struct Row {
    std::int32_t first;
    std::int32_t unit;
    std::int64_t records;
    bool unresolved;  // one of its records is in an unresolved pair
  };
  const std::vector<std::uint8_t>& unresolved_at = in.comparison.unresolved_at;
  const auto unresolved = [&](std::int32_t position) {
    return static_cast<std::size_t>(position) < unresolved_at.size() &&
           unresolved_at[static_cast<std::size_t>(position)] != 0;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < h; ++i) {
    if (i > 0 && by_unit[i].first == by_unit[i - 1].first) {
      ++rows.back().records;
      rows.back().unresolved = rows.back().unresolved || unresolved(by_unit[i].second);
      continue;
    }
    rows.push_back({by_unit[i].second, by_unit[i].first, 1, unresolved(by_unit[i].second)});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.first < b.first; });
  std::unordered_map<std::int32_t, std::size_t> rank;  // unit: place in removal order
  for (std::size_t i = 0; i < pruning.misplaced.size(); ++i) rank.emplace(pruning.misplaced[i], i);

  TextBlock block(out.line_end());
  block.add(
      "id\tname\tmother\thaplotype\trecords\tclan\tconflicts\tremoval_rank\topen_at_removal\t"
      "tied_with\tequal_haplotype_ancestors\tbreak_above\tverdict");
  block.end_line();
  out.write(block);
  // One row; called for several rows at once.
  const auto add_row = [&](const Row& row, TextBlock& block) {
    const std::int32_t u = row.unit;
    const UnitFinding* f = in.diagnosis.finding(u);
    add_tsv_text(block, pedigree.id_text(u));
    block.add('\t');
    if (auto name = in.names.find(u); name != in.names.end()) add_tsv_text(block, name->second);
    block.add('\t');
    if (pedigree.mother_table[u] != 0)
      add_tsv_text(block, pedigree.id_text(pedigree.mother_table[u]));
    block.add('\t');
    add_tsv_text(block, pedigree.haplotype_of(u));
    block.add('\t');
    block.add(std::to_string(row.records));
    block.add('\t');
    if (f != nullptr) add_tsv_text(block, pedigree.id_text(f->clan));
    block.add('\t');
    block.add(std::to_string(in.comparison.conflict_count[u]));
    const auto removed = rank.find(u);
    block.add('\t');
    if (removed != rank.end()) block.add(std::to_string(removed->second + 1));
    block.add('\t');
    if (removed != rank.end()) block.add(std::to_string(pruning.open_at_removal[removed->second]));
    block.add('\t');
    if (removed != rank.end() && removed->second < pruning.tied_with.size())
      add_id_list(block, pedigree, pruning.tied_with[removed->second],
                  pruning.more_tied[removed->second]);
    block.add('\t');
    if (f != nullptr) block.add(std::to_string(f->equal_ancestors));
    block.add('\t');
    if (f != nullptr && f->link >= 0) {
      const BreakEvent& e = in.diagnosis.events[static_cast<std::size_t>(f->link)];
      add_tsv_text(block, pedigree.id_text(e.above));
      block.add("..");
      add_tsv_text(block, pedigree.id_text(e.below));
    }
    block.add('\t');
    if (f != nullptr)
      block.add(verdict_of(*f, removed != rank.end(),
                           row.unresolved && in.comparison.conflict_count[u] == 0));
    block.end_line();
  };
  write_rows_in_order(
      rows.size(), [&](std::size_t i, TextBlock& block) { add_row(rows[i], block); }, pool, out);
}

}  // namespace matriline
