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
// pairs by shared keys instead of comparing all pairs; plain lists are also
// packed into bit sets, so that two of them compare in a few instructions
// when their clan's pairs are compared one by one. Under steps each code
// keeps its markers, and they are packed into a slot per copy of each
// marker name met, compared slot by slot.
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
    // variants: per code, its list packed for a quick count of differences
    // (see pack_lists in the .cpp). Each of the positions that the most
    // lists hold (up to 64 in the run) is a bit of the three planes, which
    // hold the number of the list's base there (A 1, C 2, G 4, T 8, deleted
    // 16 numbered 1 to 5), or 0 where the list has no entry: two lists
    // differ at the positions where a plane differs. The other entries
    // ("rare") stand in `rare` from rare_begin as sorted numbers, the
    // entry's position (or unread token) numbered in ascending order, times
    // 8, plus its base's number; `tail` holds their count, and `filter` one
    // bit per rare position (by a hash of its number), so that two lists
    // whose filters do not meet share no rare position. A list with an
    // ambiguity code, or too many rare entries, is not packed (rare_begin
    // `unpacked`) and is compared entry by entry.
    struct PackedList {
      std::uint64_t plane[3] = {0, 0, 0};
      std::uint64_t filter[2] = {0, 0};
      std::uint32_t rare_begin = unpacked;
      std::uint32_t tail = 0;
    };
    static constexpr std::uint32_t unpacked = UINT32_MAX;
    std::vector<PackedList> packed;
    std::vector<std::uint32_t> rare;
    // Whether the packed lists are counted with the processor's popcnt.
    bool popcount_instruction = false;

    // steps: per code, its Y-STR markers, compared pair by pair.
    std::vector<MarkerList> markers;
    // steps: per code, its markers packed (see pack_markers in the .cpp):
    // each marker name met has a slot per copy, `marker_slots` in all (0:
    // none packed), and each packed code holds the number of copies of the
    // slot's marker (0: none) in each slot, then the values in ascending
    // order (0 past the last copy). `first_slot` marks each marker's first
    // slot. A code with an unread token, many copies or a large value is
    // not packed.
    std::size_t marker_slots = 0;
    std::vector<std::int32_t> slots;
    std::vector<std::int32_t> first_slot;
    std::vector<std::uint8_t> markers_packed;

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
    // Two different codes: two packed lists here, the rest in compare().
    Outcome between(std::int32_t a, std::int32_t b) const {
      if (model == CompareModel::variants) {
        const PackedList& pa = packed[static_cast<std::size_t>(a)];
        const PackedList& pb = packed[static_cast<std::size_t>(b)];
        if (pa.rare_begin != unpacked && pb.rare_begin != unpacked) {
          const std::int32_t d = popcount_instruction
                                     ? packed_differences_popcnt(pa, pb, rare.data())
                                     : packed_differences_portable(pa, pb, rare.data());
          if (d == 0) return Outcome::match;
          return d <= limit ? Outcome::unresolved : Outcome::conflict;
        }
      }
      if (model == CompareModel::steps && marker_slots > 0 &&
          (markers_packed[static_cast<std::size_t>(a)] &
           markers_packed[static_cast<std::size_t>(b)]) != 0) {
        const std::int32_t d = packed_steps(a, b);
        if (d == 0) return Outcome::match;
        return d <= limit ? Outcome::unresolved : Outcome::conflict;
      }
      return compare(a, b);
    }
    // The steps of two packed codes, the same as count_steps gives (without
    // its stop at a limit).
    std::int32_t packed_steps(std::int32_t a, std::int32_t b) const;
    Outcome compare(std::int32_t a, std::int32_t b) const;

    // The differences of two packed lists, the same as count_differences
    // gives for their lists (without its stop at a limit): the first with
    // the processor's popcnt, for when popcount_instruction says so.
    static std::int32_t packed_differences_popcnt(const PackedList& a, const PackedList& b,
                                                  const std::uint32_t* rare);
    static std::int32_t packed_differences_portable(const PackedList& a, const PackedList& b,
                                                    const std::uint32_t* rare);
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
