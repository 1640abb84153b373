// Haplotype values that the chosen model cannot read (a haplogroup label
// that does not begin with a letter, a variant list with a token that is no
// variant): they are taken as not sequenced, with one warning, before the
// run's relation is built.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/haplotype_models.hpp"
#include "model/pedigree.hpp"

namespace matriline {

// The units whose haplotype `model` cannot read, in the order of their
// first h_list position; none under exact.
std::vector<std::int32_t> unreadable_units(const Pedigree& pedigree, const HaplotypeModel& model);

// The pedigree with `units` taken as not sequenced: out of h_list, with no
// haplotype code.
Pedigree without_haplotypes(Pedigree pedigree, const std::vector<std::int32_t>& units);

// The one warning about them: their number, then the first five values,
// each quoted, with where they stand as `where` names it ("record 2"):
// `3 haplotypes cannot be read as haplogroups and are taken as not
// sequenced: "12" (record 2), ...`.
std::string unreadable_warning(const Pedigree& pedigree, const HaplotypeModel& model,
                               const std::vector<std::int32_t>& units,
                               const std::function<std::string(std::int32_t unit)>& where);

// A sample that intake kept apart (see SampleList) and `model` cannot read.
struct UnreadableSample {
  std::string value;
  std::int64_t line = 0;
};

// Takes the samples that `model` cannot read out of `samples`, before they
// are reconciled, and returns them in the order they were kept; none under
// exact.
std::vector<UnreadableSample> drop_unreadable_samples(SampleList& samples,
                                                      const HaplotypeModel& model);

// The same warning for such samples, each named with its line of `file`:
// `"12" (line 4 of "haplotypes.tsv")`.
std::string unreadable_warning(const HaplotypeModel& model, const std::string& file,
                               const std::vector<UnreadableSample>& samples);

}  // namespace matriline
