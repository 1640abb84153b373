// Rows of the diagnosis: a link's bracket or a sample, the haplotypes on its
// two sides and the sequenced individuals each side holds.
#include "report/breaks_table.hpp"

#include <cstdio>
#include <string>

#include "report/table_rows.hpp"
#include "report/tsv_text.hpp"

namespace matriline {

void add_id_list(TextBlock& row, const Pedigree& pedigree, const std::vector<std::int32_t>& units,
                 bool more) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (i > 0) row.add(',');
    add_id(row, pedigree, units[i]);
  }
  if (more) row.add(",...");
}

namespace {

// The alternatives of an event: a link as `link:ID` with the ID of its lower
// end, a sample as its individual's ID, so that the two stay apart where
// they share an individual.
void add_alternatives(TextBlock& row, const Pedigree& pedigree, const BreakEvent& e) {
  for (std::size_t i = 0; i < e.alternatives.size(); ++i) {
    if (i > 0) row.add(',');
    if (e.alternatives[i].kind == BreakKind::link) row.add("link:");
    add_id(row, pedigree, e.alternatives[i].unit);
  }
  if (e.more_alternatives) row.add(",...");
}

}  // namespace

void write_breaks_table(const Pedigree& pedigree, const BreakDiagnosis& diagnosis,
                        std::optional<double> mutation_rate, OutputFile& out,
                        const std::vector<CandidateList>* candidates) {
  WorkerPool alone(0);
  write_breaks_table(pedigree, diagnosis, mutation_rate, alone, out, candidates);
}

void write_breaks_table(const Pedigree& pedigree, const BreakDiagnosis& diagnosis,
                        std::optional<double> mutation_rate, WorkerPool& pool, OutputFile& out,
                        const std::vector<CandidateList>* candidates) {
  TextBlock block(out.line_end());
  block.add(
      "kind\tclan\tabove\tbelow\ttransmissions\tupper_haplotype\tlower_haplotype\t"
      "sequenced_above\tsequenced_below\talternatives\tcandidate_mothers\tcandidate_count");
  if (mutation_rate) block.add("\texpected_mutations");
  block.end_line();
  out.write(block);
  // One row, of event i; called for several rows at once.
  const auto add_row = [&](std::size_t i, TextBlock& block) {
    const BreakEvent& e = diagnosis.events[i];
    const bool link = e.kind == BreakKind::link;
    block.add(link ? "link" : "sample");
    block.add('\t');
    add_id(block, pedigree, e.clan);
    block.add('\t');
    if (link) add_id(block, pedigree, e.above);
    block.add('\t');
    add_id(block, pedigree, e.below);
    block.add('\t');
    if (link) add_number(block, e.transmissions);
    block.add('\t');
    add_tsv_text(block, pedigree.haplotype_strings[static_cast<std::size_t>(e.upper_code)]);
    block.add('\t');
    add_tsv_text(block, pedigree.haplotype_strings[static_cast<std::size_t>(e.lower_code)]);
    block.add('\t');
    add_number(block, e.sequenced_above);
    block.add('\t');
    add_number(block, e.sequenced_below);
    block.add('\t');
    add_alternatives(block, pedigree, e);
    block.add('\t');
    const CandidateList* c =
        candidates != nullptr && i < candidates->size() && (*candidates)[i].asked
            ? &(*candidates)[i]
            : nullptr;
    if (c != nullptr) add_id_list(block, pedigree, c->units, false);
    block.add('\t');
    if (c != nullptr) add_number(block, c->count);
    if (mutation_rate) {
      block.add('\t');
      if (link) {
        char number[64];
        const int n = std::snprintf(number, sizeof number, "%.6g",
                                    *mutation_rate * static_cast<double>(e.transmissions));
        block.add(std::string_view(number, static_cast<std::size_t>(n)));
      }
    }
    block.end_line();
  };
  write_rows_in_order(
      diagnosis.events.size(), [&](std::size_t i, TextBlock& block) { add_row(i, block); }, pool,
      out);
}

}  // namespace matriline
