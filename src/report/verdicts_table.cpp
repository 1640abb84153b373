// One row per sequenced individual: the pedigree's facts, the comparison's
// count, pruning's choice with its ties, and the diagnosis' reading.
#include "report/verdicts_table.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/pages.hpp"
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

namespace {

// Rows ahead of the one being formatted whose data read at random is
// fetched into the cache.
constexpr std::size_t fetch_ahead = 16;

// A row of the table, in table order: a sequenced unit with what the other
// steps found of it, looked up once here so that formatting the row is
// only reading and writing, or a unit set aside.
struct Row {
  std::int32_t unit;
  std::int32_t records = 1;
  std::int32_t removal = 0;   // its place in removal order + 1; 0 when kept
  std::int32_t finding = -1;  // its index among the diagnosis' findings; -1 for none
  bool unresolved = false;    // one of its records is in an unresolved pair
  bool aside = false;         // set aside: its own samples disagree
};

// The rows of the sequenced units, each where its first record stands in
// h_list, and each unit set aside before the first row it came before.
// Linear in h_list, the removals and the findings: a unit's row is found
// by unit in one table, without a sort or a map.
std::vector<Row> table_rows(const VerdictInputs& in, const std::vector<SetAside>& aside) {
  const Pedigree& pedigree = in.pedigree;
  const std::vector<std::int32_t>& h_list = pedigree.h_list;
  const std::size_t units = static_cast<std::size_t>(std::max(pedigree.unit_count, 0));
  const std::vector<std::uint8_t>& unresolved_at = in.comparison.unresolved_at;
  ZeroedArray<std::int32_t> row_of(units);  // by unit: its row + 1, or 0
  std::vector<Row> rows;
  rows.reserve(h_list.size() + aside.size());
  std::size_t next_aside = 0;
  for (std::size_t p = 0; p < h_list.size(); ++p) {
    if (p + fetch_ahead < h_list.size())
      prefetch_address(&row_of[static_cast<std::size_t>(h_list[p + fetch_ahead])]);
    const std::int32_t u = h_list[p];
    const bool unresolved = p < unresolved_at.size() && unresolved_at[p] != 0;
    std::int32_t& row = row_of[static_cast<std::size_t>(u)];
    if (row != 0) {
      Row& r = rows[static_cast<std::size_t>(row - 1)];
      ++r.records;
      r.unresolved = r.unresolved || unresolved;
      continue;
    }
    while (next_aside < aside.size() && aside[next_aside].before <= static_cast<std::int64_t>(p))
      rows.push_back({.unit = aside[next_aside++].unit, .aside = true});
    rows.push_back({.unit = u, .unresolved = unresolved});
    row = static_cast<std::int32_t>(rows.size());
  }
  while (next_aside < aside.size())
    rows.push_back({.unit = aside[next_aside++].unit, .aside = true});
  const auto row_at = [&](std::int32_t u) -> Row* {
    if (u <= 0 || static_cast<std::size_t>(u) >= units) return nullptr;
    const std::int32_t row = row_of[static_cast<std::size_t>(u)];
    return row == 0 ? nullptr : &rows[static_cast<std::size_t>(row - 1)];
  };
  // A unit removed twice keeps its first place, a unit found twice its
  // first finding.
  const std::vector<std::int32_t>& misplaced = in.pruning.misplaced;
  for (std::size_t i = 0; i < misplaced.size(); ++i)
    if (Row* r = row_at(misplaced[i]); r != nullptr && r->removal == 0)
      r->removal = static_cast<std::int32_t>(i + 1);
  const std::vector<UnitFinding>& findings = in.diagnosis.findings;
  for (std::size_t k = 0; k < findings.size(); ++k)
    if (Row* r = row_at(findings[k].unit); r != nullptr && r->finding < 0)
      r->finding = static_cast<std::int32_t>(k);
  return rows;
}

}  // namespace

void write_verdicts_table(const VerdictInputs& in, WorkerPool& pool, OutputFile& out) {
  const Pedigree& pedigree = in.pedigree;
  const Pruning& pruning = in.pruning;
  const std::vector<SetAside> none;
  const std::vector<SetAside>& aside = in.set_aside != nullptr ? *in.set_aside : none;
  const std::vector<Row> rows = table_rows(in, aside);
  // The samples by unit, each unit's in line order.
  const SampleList& samples = pedigree.samples;
  std::vector<std::size_t> by_sample(samples.size());
  for (std::size_t i = 0; i < by_sample.size(); ++i) by_sample[i] = i;
  std::sort(by_sample.begin(), by_sample.end(), [&](std::size_t a, std::size_t b) {
    return samples.unit[a] != samples.unit[b] ? samples.unit[a] < samples.unit[b]
                                              : samples.line[a] < samples.line[b];
  });
  const auto add_samples = [&](TextBlock& block, std::int32_t u) {
    if (by_sample.empty()) return;
    auto at =
        std::lower_bound(by_sample.begin(), by_sample.end(), u,
                         [&](std::size_t i, std::int32_t unit) { return samples.unit[i] < unit; });
    for (bool first = true; at != by_sample.end() && samples.unit[*at] == u; ++at, first = false) {
      if (!first) block.add(',');
      add_tsv_text(block, samples.haplotype[*at]);
      block.add('@');
      add_number(block, samples.line[*at]);
    }
  };
  // The first columns of every row: the unit's ID, name and mother.
  const auto add_person = [&](TextBlock& block, std::int32_t u) {
    add_id(block, pedigree, u);
    block.add('\t');
    add_tsv_text(block, in.names(u));
    block.add('\t');
    if (const std::int32_t m = pedigree.mother_table[u]; m != 0) add_id(block, pedigree, m);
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
    const UnitFinding* f =
        row.finding >= 0 ? &in.diagnosis.findings[static_cast<std::size_t>(row.finding)] : nullptr;
    add_person(block, u);
    block.add('\t');
    add_tsv_text(block, pedigree.haplotype_of(u));
    block.add('\t');
    add_number(block, row.records);
    block.add('\t');
    if (f != nullptr) add_id(block, pedigree, f->clan);
    block.add('\t');
    const std::int32_t conflicts = in.comparison.conflict_count[u];
    add_number(block, conflicts);
    const bool removed = row.removal > 0;
    const auto place = static_cast<std::size_t>(row.removal - 1);
    block.add('\t');
    if (removed) add_number(block, row.removal);
    block.add('\t');
    if (removed) add_number(block, pruning.open_at_removal[place]);
    block.add('\t');
    if (removed && place < pruning.tied_with.size())
      add_id_list(block, pedigree, pruning.tied_with[place], pruning.more_tied[place]);
    block.add('\t');
    if (f != nullptr) add_number(block, f->equal_ancestors);
    block.add('\t');
    if (f != nullptr && f->link >= 0) {
      const BreakEvent& e = in.diagnosis.events[static_cast<std::size_t>(f->link)];
      add_id(block, pedigree, e.above);
      block.add("..");
      add_id(block, pedigree, e.below);
    }
    block.add('\t');
    if (f != nullptr) block.add(verdict_of(*f, removed, row.unresolved && conflicts == 0));
    block.add('\t');
    add_samples(block, u);
    block.end_line();
  };
  // The rows' units are read at random: their entries are fetched a few
  // rows ahead, their mothers' IDs half as far ahead, once the mother is in.
  const auto fetch = [&](std::size_t i) {
    if (i + fetch_ahead < rows.size()) {
      const Row& ahead = rows[i + fetch_ahead];
      const auto u = static_cast<std::size_t>(ahead.unit);
      prefetch_address(&pedigree.mother_table[u]);
      prefetch_address(&pedigree.ID_table[u]);
      prefetch_address(&pedigree.haplotype_table[u]);
      prefetch_address(&in.comparison.conflict_count[u]);
      if (ahead.finding >= 0)
        prefetch_address(&in.diagnosis.findings[static_cast<std::size_t>(ahead.finding)]);
    }
    if (i + fetch_ahead / 2 < rows.size())
      prefetch_address(&pedigree.ID_table[pedigree.mother_table[rows[i + fetch_ahead / 2].unit]]);
  };
  write_rows_in_order(
      rows.size(),
      [&](std::size_t i, TextBlock& block) {
        fetch(i);
        if (rows[i].aside)
          add_set_aside(block, rows[i].unit);
        else
          add_row(rows[i], block);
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
