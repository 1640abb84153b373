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
  if (f.line_tie) return verdict_sample_or_mother;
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
  // The samples by unit, each unit's in line order.
  const SampleList& samples = pedigree.samples;
  std::vector<std::size_t> by_sample(samples.size());
  for (std::size_t i = 0; i < by_sample.size(); ++i) by_sample[i] = i;
  std::sort(by_sample.begin(), by_sample.end(), [&](std::size_t a, std::size_t b) {
    return samples.unit[a] != samples.unit[b] ? samples.unit[a] < samples.unit[b]
                                              : samples.line[a] < samples.line[b];
  });
  const auto add_samples = [&](TextBlock& block, std::int32_t u) {
    auto at =
        std::lower_bound(by_sample.begin(), by_sample.end(), u,
                         [&](std::size_t i, std::int32_t unit) { return samples.unit[i] < unit; });
    for (bool first = true; at != by_sample.end() && samples.unit[*at] == u; ++at, first = false) {
      if (!first) block.add(',');
      add_tsv_text(block, samples.haplotype[*at]);
      block.add('@');
      block.add(std::to_string(samples.line[*at]));
    }
  };
  const std::vector<SetAside> none;
  const std::vector<SetAside>& aside = in.set_aside != nullptr ? *in.set_aside : none;
  std::size_t next_aside = 0;
  // The first columns of every row: the unit's ID, name and mother.
  const auto add_person = [&](TextBlock& block, std::int32_t u) {
    add_tsv_text(block, pedigree.id_text(u));
    block.add('\t');
    if (auto name = in.names.find(u); name != in.names.end()) add_tsv_text(block, name->second);
    block.add('\t');
    if (pedigree.mother_table[u] != 0)
      add_tsv_text(block, pedigree.id_text(pedigree.mother_table[u]));
  };
  // The row of a unit set aside: its pedigree's facts, its verdict and its
  // samples.
  const auto add_set_aside = [&](TextBlock& block, std::int32_t u) {
    add_person(block, u);
    block.add("\t\t0\t\t0\t\t\t\t\t\t");
    block.add(verdict_samples_disagree);
    block.add('\t');
    add_samples(block, u);
    block.end_line();
  };

  TextBlock block(out.line_end());
  block.add(
      "id\tname\tmother\thaplotype\trecords\tclan\tconflicts\tremoval_rank\topen_at_removal\t"
      "tied_with\tequal_haplotype_ancestors\tbreak_above\tverdict\tsamples");
  block.end_line();
  out.write(block);
  // One row; called for several rows at once.
  const auto add_row = [&](const Row& row, TextBlock& block) {
    const std::int32_t u = row.unit;
    const UnitFinding* f = in.diagnosis.finding(u);
    add_person(block, u);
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
    block.add('\t');
    add_samples(block, u);
    block.end_line();
  };
  // The rows in table order: each unit set aside where its first row would
  // have stood, among the rows by h_list order.
  struct Item {
    bool aside;
    std::size_t at;
  };
  std::vector<Item> items;
  items.reserve(rows.size() + aside.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    while (next_aside < aside.size() && aside[next_aside].before <= rows[r].first)
      items.push_back({true, next_aside++});
    items.push_back({false, r});
  }
  while (next_aside < aside.size()) items.push_back({true, next_aside++});
  write_rows_in_order(
      items.size(),
      [&](std::size_t i, TextBlock& block) {
        if (items[i].aside)
          add_set_aside(block, aside[items[i].at].unit);
        else
          add_row(rows[items[i].at], block);
      },
      pool, out);
}

std::vector<VerdictCount> count_verdicts(const Pedigree& pedigree, const Comparison& comparison,
                                         const Pruning& pruning, const BreakDiagnosis& diagnosis,
                                         const std::vector<SetAside>* set_aside) {
  std::vector<VerdictCount> counts;
  for (const std::string_view v : every_verdict) counts.push_back({v, 0});
  if (set_aside != nullptr) counts.front().units = static_cast<std::int64_t>(set_aside->size());
  const std::size_t units = static_cast<std::size_t>(pedigree.unit_count);
  std::vector<std::uint8_t> removed(units, 0);
  for (const std::int32_t u : pruning.misplaced) removed[static_cast<std::size_t>(u)] = 1;
  // 1: sequenced; 2: sequenced, with a record in an unresolved pair.
  std::vector<std::uint8_t> seen(units, 0);
  const std::vector<std::uint8_t>& unresolved_at = comparison.unresolved_at;
  for (std::size_t p = 0; p < pedigree.h_list.size(); ++p) {
    std::uint8_t& s = seen[static_cast<std::size_t>(pedigree.h_list[p])];
    s = std::max<std::uint8_t>(s, p < unresolved_at.size() && unresolved_at[p] != 0 ? 2 : 1);
  }
  for (std::size_t u = 0; u < units; ++u) {
    if (seen[u] == 0) continue;
    const UnitFinding* f = diagnosis.finding(static_cast<std::int32_t>(u));
    if (f == nullptr) continue;
    const std::string_view verdict =
        verdict_of(*f, removed[u] != 0, seen[u] == 2 && comparison.conflict_count[u] == 0);
    for (VerdictCount& c : counts)
      if (c.verdict == verdict) ++c.units;
  }
  return counts;
}

}  // namespace matriline
