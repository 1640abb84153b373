// The maternal forest of the sequenced individuals: cycle check, depths and
// first common maternal ancestors of any two sequenced units in constant time.
#pragma once

#include <cstdint>
#include <vector>

#include "intake/run_state.hpp"

namespace matriline {

// Mother links followed from the sequenced units, with the units that lie on
// those maternal lines (the relevant units).
class MaternalForest {
 public:
  // Walks every maternal line. Reports each cycle of mother links through
  // state.diagnostics; a cycle on a sequenced individual's line halts the run
  // (state.halted) and leaves the forest empty. Returns !state.halted.
  bool build(RunState& state);

  // Generations from the unit up to the end of its maternal line (0 for a
  // unit without mother). Valid for relevant units.
  std::int32_t depth(std::int32_t unit) const { return depth_[static_cast<std::size_t>(unit)]; }

  // Index of a sequenced unit among the query nodes, for common_ancestor().
  std::int32_t query_node(std::int32_t unit) const { return query_of_[static_cast<std::size_t>(unit)]; }
  // The first common maternal ancestor of two sequenced units given by their
  // query nodes, or 0 when their lines do not meet.
  std::int32_t common_ancestor(std::int32_t a, std::int32_t b) const {
    if (a == b) return node_unit_[static_cast<std::size_t>(a)];
    std::int32_t l = euler_first_[static_cast<std::size_t>(a)];
    std::int32_t r = euler_first_[static_cast<std::size_t>(b)];
    if (l > r) std::swap(l, r);
    const unsigned span = static_cast<unsigned>(r - l + 1);
    const int level = 31 - __builtin_clz(span);
    const std::vector<std::int64_t>& row = sparse_[static_cast<std::size_t>(level)];
    const std::int64_t x = row[static_cast<std::size_t>(l)];
    const std::int64_t y = row[static_cast<std::size_t>(r - (1 << level) + 1)];
    return node_unit_[static_cast<std::size_t>(static_cast<std::uint32_t>(x < y ? x : y))];
  }

  // Number of h_list positions whose unit lies in the unit's maternal
  // subtree (the unit itself and its maternal descendants).
  std::int32_t sequenced_below(std::int32_t unit) const { return below_[static_cast<std::size_t>(unit)]; }
  // Number of h_list positions in the unit's maternal tree.
  std::int32_t sequenced_in_tree(std::int32_t unit) const {
    return below_[static_cast<std::size_t>(root_[static_cast<std::size_t>(unit)])];
  }
  // The relevant units: every unit on the maternal line of a sequenced unit.
  const std::vector<std::int32_t>& relevant() const { return relevant_; }

 private:
  bool check_cycles(RunState& state);
  void number_units(const RunState& state);
  void build_query_tree(const RunState& state);

  std::vector<std::int32_t> relevant_;   // in preorder of the maternal forest
  std::vector<std::int32_t> depth_;      // per unit
  std::vector<std::int32_t> root_;       // per unit
  std::vector<std::int32_t> preorder_;   // per unit: place in relevant_
  std::vector<std::int32_t> end_;        // per unit: one past the last descendant's place
  std::vector<std::int32_t> below_;      // per unit
  std::vector<std::int32_t> query_of_;   // per unit: query node of a sequenced unit
  std::vector<std::int32_t> node_unit_;  // per query node
  std::vector<std::int32_t> euler_first_;
  std::vector<std::vector<std::int64_t>> sparse_;  // (depth << 32 | node) minima
};

}  // namespace matriline
