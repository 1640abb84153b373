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

}  // namespace matriline
