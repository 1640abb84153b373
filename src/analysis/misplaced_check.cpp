// Equal-haplotype ancestors of removed units and their branches.
#include "analysis/misplaced_check.hpp"

namespace matriline {

int check_misplaced(RunState& s, std::int32_t unit) {
  OutputFile& out = s.files.misplaced_branches;
  const auto& mother = s.mother_table;
  const std::int32_t code = s.haplotype_table[static_cast<std::size_t>(unit)];
  std::int64_t hits = 0;
  std::int64_t distance = 0;
  std::int32_t furthest = 0;
  if (code != no_haplotype) {
    // Mother links on a removed unit's line are free of cycles: the
    // comparison refuses a run in which a sequenced line meets one.
    for (std::int32_t a = mother[static_cast<std::size_t>(unit)]; a != 0;
         a = mother[static_cast<std::size_t>(a)]) {
      ++distance;
      if (s.haplotype_table[static_cast<std::size_t>(a)] != code) continue;
      ++hits;
      out.write("ancestor with equal haplotype:  ");
      out.write(haplotype_of(s, unit));
      out.write("  ");
      out.write(haplotype_of(s, a));
      out.write("   ID=");
      out.write_int(s.ID_table[static_cast<std::size_t>(unit)]);
      out.write("  ancestor_ID=");
      out.write_int(s.ID_table[static_cast<std::size_t>(a)]);
      out.write("  distance=");
      out.write_int(distance);
      out.put('\n');
      furthest = a;
    }
  }
  if (hits == 0) return 0;
  for (std::int32_t b = unit;; b = mother[static_cast<std::size_t>(b)]) {
    out.write_int(s.ID_table[static_cast<std::size_t>(b)]);
    out.put('\n');
    if (mother[static_cast<std::size_t>(b)] == furthest) break;
  }
  out.write_int(s.ID_table[static_cast<std::size_t>(furthest)]);
  out.write("\n\n");
  if (hits == 1) ++s.branch_count;
  return 1;
}

void check_removed_units(RunState& s) {
  s.pruned_count = s.removed_count;
  for (std::int64_t i = 0; i < s.removed_count; ++i)
    if (check_misplaced(s, s.misplaced[static_cast<std::size_t>(i)]) == 1) --s.pruned_count;
}

}  // namespace matriline
