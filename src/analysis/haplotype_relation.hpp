// The one comparison relation of a run: how any two haplotype codes of the
// pedigree compare under the chosen model (match, unresolved or conflict).
// It is built once, right after intake, and every step that compares
// haplotypes reads it: the counts, the pair records, the misplaced check,
// the diagnosis and the drawing.
//
// Each string is read once. Under haplogroup the labels met, with every
// label above them, form the nesting: when each label's labels above lie on
// one line (the usual case), the nesting is a forest numbered in one walk,
// and whether a label lies above another takes two comparisons; otherwise
// each label keeps the sorted list of the labels above it. Under variants
// each code keeps its list, and whether it holds only plain entries (one
// base or a deletion per position), for which the counts find the close
// pairs by shared keys instead of comparing all pairs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/haplotype_models.hpp"
#include "analysis/steps_model.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class HaplotypeRelation {
 public:
  // What the relation keeps per code and per label, shared by the copies
  // that the counts keep.
  struct Core {
    CompareModel model = CompareModel::exact;
    std::int32_t limit = 0;         // variants: the differences still unresolved
    std::vector<std::int32_t> key;  // per code: its key number
    std::int32_t keys = 0;          // key numbers given out

    // haplogroup: per code, its label's node, or -1 for a text without a
    // label, compared as written (kept in `text`).
    std::vector<std::int32_t> node;
    std::vector<std::string> text;
    // Per node, in the forest: its place in a walk of the forest and the
    // last place within its subtree. A node of `listed` >= 0 is compared
    // through its list of the nodes above it (sorted) instead: every node
    // when the nesting is no forest, and those whose labels above are more
    // than the model gathers.
    std::vector<std::int32_t> enter, leave;
    std::vector<std::int32_t> listed;
    std::vector<std::vector<std::int32_t>> lists;

    // variants: per code, its list, and whether every entry is plain.
    std::vector<VariantList> variants;
    std::vector<std::uint8_t> plain;

    // steps: per code, its Y-STR markers, compared pair by pair.
    std::vector<MarkerList> markers;

    // Whether node `above` lies above node `below` (not the same).
    bool node_above(std::int32_t above, std::int32_t below) const {
      const std::int32_t l = listed[static_cast<std::size_t>(below)];
      if (l >= 0) {
        const std::vector<std::int32_t>& list = lists[static_cast<std::size_t>(l)];
        return std::binary_search(list.begin(), list.end(), above);
      }
      const auto a = static_cast<std::size_t>(above);
      const auto b = static_cast<std::size_t>(below);
      return enter[a] < enter[b] && enter[b] <= leave[a];
    }
    // Whether node `n` is compared through the forest walk.
    bool in_forest(std::int32_t n) const { return listed[static_cast<std::size_t>(n)] < 0; }
    // Two different codes.
    Outcome between(std::int32_t a, std::int32_t b) const;
  };

  // The exact relation: equal codes match, different ones conflict.
  HaplotypeRelation() = default;
  // Reads each haplotype string of `pedigree` once under `model`.
  HaplotypeRelation(const Pedigree& pedigree, HaplotypeModel model);

  bool exact() const { return model_.is_exact(); }
  const HaplotypeModel& model() const { return model_; }
  // Under a model other than exact; null under exact.
  const std::shared_ptr<const Core>& core() const { return core_; }

  // Two codes (neither no_haplotype). Any thread may ask.
  Outcome between(std::int32_t a, std::int32_t b) const {
    if (a == b) return Outcome::match;
    if (exact()) return Outcome::conflict;
    return core_->between(a, b);
  }
  bool conflict(std::int32_t a, std::int32_t b) const { return between(a, b) == Outcome::conflict; }
  // A number shared by the codes whose strings the model reads the same way
  // (see HaplotypeModel::key); under exact, the code itself.
  std::int32_t key(std::int32_t code) const {
    return exact() ? code : core_->key[static_cast<std::size_t>(code)];
  }

 private:
  HaplotypeModel model_;
  std::shared_ptr<const Core> core_;
};

}  // namespace matriline
