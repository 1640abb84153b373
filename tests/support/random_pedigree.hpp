// Deterministic random pedigree files for tests that compare whole runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace matriline::fixtures {

// What kind of pedigree to draw. Mother links never form a cycle: every
// individual has a hidden rank, and a recorded mother always ranks higher,
// also in repeated records.
struct PedigreeShape {
  int min_records = 0;  // individuals' records, before blank, malformed and repeated ones
  int max_records = 60;
  int clans = 0;                     // maternal clans; 0 draws 1 to 5
  int sequenced_percent = 55;        // chance that a record carries a haplotype
  int error_percent = 12;            // chance that a haplotype is not its clan's
  bool dense_conflicts = false;      // one clan, two or three haplotypes, most sequenced
  int deep_line = 0;                 // length of one extra single maternal line; 0 for none
  bool distinct_haplotypes = false;  // every haplotype string used once
  bool syntax_noise = true;  // odd spacing, signs, trailing text, LF, malformed and blank records
};

// The bytes of a pedigree file drawn from `seed`; the same seed and shape
// always give the same bytes.
std::string random_pedigree(std::uint32_t seed, const PedigreeShape& shape);

// `bytes` written with C escapes (\r, \n, \t, \xHH, \\) so that it can be
// pasted into a test.
std::string escaped(std::string_view bytes);

}  // namespace matriline::fixtures
