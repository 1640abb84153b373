// The reconciliation of each individual's samples, for the forms that keep
// them apart (the text forms, and a haplotype table with any form): right
// after intake and before any comparison, each individual becomes one
// position of h_list with one haplotype, or, when its own samples conflict
// under the chosen model, is set aside from every pair and count.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/haplotype_models.hpp"
#include "model/diagnostics.hpp"
#include "model/pedigree.hpp"

namespace matriline {

// An individual whose own samples conflict: it stands in no h_list
// position; `before` is the position it would have taken (the individuals
// settled before it), so that tables by h_list order can show it in its
// place.
struct SetAside {
  std::int32_t unit;
  std::int64_t before;
};

struct SettledPedigree {
  Pedigree pedigree;
  std::vector<SetAside> set_aside;  // in the order of the individuals' first rows
};

// Settles the samples of `pedigree` (see SampleList), when intake kept
// them: each individual, in the order of its first row, takes one h_list
// position and the haplotype its samples agree on, with its code given out
// in that order (samples that agree under `model` become, under haplogroup,
// the deepest label of their nesting, else the value met most often; ties
// go to the value that covers the most positions, then to the first in byte
// order); an individual whose samples conflict is set aside, with
// one warning each that names its samples and their lines (counted like
// the other record warnings), and one at the end that says how many were.
// A pedigree whose intake kept no samples is returned as it is.
SettledPedigree reconcile_samples(Pedigree pedigree, const HaplotypeModel& model,
                                  Diagnostics& diagnostics);

}  // namespace matriline
