// The two reports of pruning and of the misplaced check.
#include "report/pruning_reports.hpp"

namespace matriline {

void write_table1(const Pedigree& pedigree, const Pruning& pruning, OutputFile& out) {
  out.write("ID of conflicting unit; Haplotype; No. of conflicts\n\n");
  for (std::size_t i = 0; i < pruning.misplaced.size(); ++i) {
    const std::int32_t unit = pruning.misplaced[i];
    out.write(pedigree.id_text(unit));
    out.write(", ");
    out.write(pedigree.haplotype_of(unit));
    out.write("  \t");
    out.write_int(pruning.open_at_removal[i]);
    out.put('\n');
  }
}

void write_misplaced_branches(const Pedigree& pedigree, const MisplacedCheck& check,
                              OutputFile& out) {
  for (const MisplacedUnit& found : check.found) {
    const std::int32_t unit = found.unit;
    for (const EqualAncestor& a : found.ancestors) {
      out.write("ancestor with equal haplotype:  ");
      out.write(pedigree.haplotype_of(unit));
      out.write("  ");
      out.write(pedigree.haplotype_of(a.unit));
      out.write("   ID=");
      out.write(pedigree.id_text(unit));
      out.write("  ancestor_ID=");
      out.write(pedigree.id_text(a.unit));
      out.write("  distance=");
      out.write_int(a.distance);
      out.put('\n');
    }
    const std::int32_t furthest = found.ancestors.back().unit;
    for (std::int32_t b = unit;; b = pedigree.mother_table[b]) {
      out.write(pedigree.id_text(b));
      out.put('\n');
      if (pedigree.mother_table[b] == furthest) break;
    }
    out.write(pedigree.id_text(furthest));
    out.write("\n\n");
  }
}

}  // namespace matriline
