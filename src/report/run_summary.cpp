// Closing summary and statistics table with the HC, IC and MISPLACED indices.
#include "report/run_summary.hpp"

#include <charconv>

namespace matriline {

// A zero denominator is an ordinary case here: with no unit removed, the MISPLACED index divides
// by a removed count of 0, and the early return prints 0.000000 instead of "nan". Otherwise 3 of 8
// gives the quotient 0.375, then 37.5.
double percentage(std::int64_t numerator, std::int64_t denominator) {
  if (denominator == 0) return 0.0;
  // long double carries the 64-bit significand on x86-64; both integers are
  // converted exactly and the quotient is formed before the product.
  volatile long double quotient =
      static_cast<long double>(numerator) / static_cast<long double>(denominator);
  // Being volatile, both intermediates are stored and read back, so the compiler cannot merge or
  // reorder the two steps; the return then rounds to double once.
  volatile long double product = quotient * 100.0L;
  return static_cast<double>(product);
}

std::string fixed6(double value) {
  // The largest double has 309 digits before the point; with a sign, the point and six decimals
  // that is 317 characters, so the buffer cannot run out and result.ec needs no check.
  char text[400];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  // to_chars writes no terminating null, so the end pointer sets the length.
  return std::string(text, result.ptr);
}

namespace {

// The ID shown for the first removed unit; 0 when no unit was removed.
std::string first_removed(const Pedigree& p, const Pruning& s) {
  if (!s.first_removed_set) return "0";
  // Without a label table the numeric ID is itself the text; otherwise the unit's index is turned
  // into its label.
  if (p.id_labels.empty()) return std::to_string(s.first_removed_id);
  return p.id_text(s.first_removed_unit);
}

void line(OutputFile& out, std::string_view label, std::int64_t value) {
  out.write(label);
  out.write_int(value);
  out.put('\n');
}

}  // namespace

void write_summary(const RunResults& r, OutputFile& m, OutputFile& t) {
  const Pedigree& p = r.pedigree;
  const Comparison& c = r.comparison;
  const UnitTallies& u = r.tallies;
  const Pruning& q = r.pruning;
  const MisplacedCheck& x = r.misplaced;
  m.write("\n");
  m.write_int(c.error_count);
  m.write(" errors in ");
  m.write_int(c.common_ancestor_count);
  m.write(" common ancestors out of ");
  m.write_int(p.h_count);
  m.write(" x ");
  m.write_int(p.h_count);
  m.write(" total cases with haplotypes\n");
  // Without modelling the line is left out altogether, not printed with a zero.
  if (c.modelled) {
    m.write_int(c.unresolved_count);
    m.write(" unresolved pairs\n");
  }
  m.write("maximal_conflict_count=");
  m.write_int(c.max_conflicts);
  m.write("  found for unit=");
  m.write(first_removed(p, q));
  m.write("  \nINFORMATIVE_UNITS_COUNT = ");
  m.write_int(u.informative_count);
  m.write("  total_conflict_units_count=");
  m.write_int(u.participating_count);
  m.write("\n");
  line(m, "actual number of conflicting or misplaced units=", q.removed_count);
  line(m, "PRUNED NUMBER OF CONFLICTING UNITS = ", x.pruned_count);
  m.write("there are ");
  // Pruned units drop out and each branch adds one: 10 removed, 4 pruned and 2 branches give 10 -
  // 4 + 2 = 8.
  m.write_int(q.removed_count - x.pruned_count + x.branch_count);
  m.write(" misplaced units in ");
  m.write_int(x.branch_count);
  m.write(" branches\n");

  line(t, "No. of individuals in pedigree\t\t\t\t", p.record_count);
  line(t, "No. of individuals with sequenced haplotype\t\t", p.h_count);
  line(t, "No. of pairwise mismatches\t\t\t\t\t", c.error_count);
  // Its count in the column of the line above, at tab stops of 8.
  if (c.modelled) line(t, "No. of unresolved pairs\t\t\t\t\t\t", c.unresolved_count);
  t.write("Maximal no. of conflicts/individual\t\t\t\t");
  t.write_int(c.max_conflicts);
  t.write(" / ");
  t.write(first_removed(p, q));
  t.put('\n');
  line(t, "No. of informative individuals\t\t\t\t", u.informative_count);
  line(t, "No. of individuals participating in conflicts\t\t", u.participating_count);
  line(t, "No. of conflicting or misplaced individuals\t\t", q.removed_count);
  line(t, "Pruned no. of conflicting individuals\t\t\t", x.pruned_count);
  t.write("------------------------------------------------------------------\n");
  t.write("HC index = ");
  // HC and IC share the numerator and differ in the base: 5 removed units are 2.500000 of 200
  // haplotypes but 10.000000 of 50 informative units.
  t.write(fixed6(percentage(q.removed_count, p.h_count)));
  t.write(", IC index = ");
  t.write(fixed6(percentage(q.removed_count, u.informative_count)));
  t.write(", MISPLACED index = ");
  // Branches are not added back here, unlike in the misplaced count above: 10 removed and 4 pruned
  // give 60.000000.
  t.write(fixed6(percentage(q.removed_count - x.pruned_count, q.removed_count)));
  t.write("\n");
}

}  // namespace matriline
