// The one comparison relation of a run: how any two haplotype codes of the
// pedigree compare under the chosen model (match, unresolved or conflict).
// It is built once, right after intake, and every step that compares
// haplotypes reads it: the counts, the pair records, the misplaced check,
// the diagnosis and the drawing.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/haplotype_models.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class HaplotypeRelation {
 public:
  // The exact relation: equal codes match, different ones conflict.
  HaplotypeRelation() = default;
  // Reads each haplotype string of `pedigree` once under `model`.
  HaplotypeRelation(const Pedigree& pedigree, HaplotypeModel model);

  bool exact() const { return model_.is_exact(); }
  const HaplotypeModel& model() const { return model_; }

  // Two codes (neither no_haplotype). Any thread may ask.
  Outcome between(std::int32_t a, std::int32_t b) const {
    if (a == b) return Outcome::match;
    if (exact()) return Outcome::conflict;
    return model_.compare(readings_[static_cast<std::size_t>(a)],
                          readings_[static_cast<std::size_t>(b)]);
  }
  bool conflict(std::int32_t a, std::int32_t b) const { return between(a, b) == Outcome::conflict; }
  // A number shared by the codes whose strings the model reads the same way
  // (see HaplotypeModel::key); under exact, the code itself.
  std::int32_t key(std::int32_t code) const {
    return exact() ? code : key_[static_cast<std::size_t>(code)];
  }

 private:
  HaplotypeModel model_;
  std::vector<HaplotypeModel::Reading> readings_;  // per code, under a model
  std::vector<std::int32_t> key_;                  // per code, under a model
};

}  // namespace matriline
