// The maternal forest of the sequenced individuals: cycle check, depths and
// first common maternal ancestors of any two sequenced units in constant time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/diagnostics.hpp"
#include "model/pedigree.hpp"
#include "platform/pages.hpp"

namespace matriline {

class WorkerPool;
struct Shares;

struct ForestOptions {
  // Shares of the cycle check: 0 picks by the number of units and the
  // machine; 1 walks every line on one thread; more use that many whatever
  // the number of units. The reports and messages are the same in every case.
  unsigned cycle_check_threads = 0;
  // The structure for first common ancestors of any two sequenced units
  // (query nodes, tour, range minima): it takes about 24 int64 per sequenced
  // unit, which only the listing of every pair needs.
  // Without it, nobody() is the only query node.
  bool pair_queries = true;
  // The places of the relevant units in preorder (preorder(), subtree_end()
  // and relevant()), which the pair listings, the drawing and the diagnosis
  // need; without them, the relevant units are known by their slots alone.
  bool preorder = true;
};
// Mother links followed from the sequenced units, with the units that lie on
// those maternal lines (the relevant units).
class MaternalForest {
 public:
  MaternalForest();
  ~MaternalForest();
  MaternalForest(MaternalForest&&) noexcept;
  MaternalForest& operator=(MaternalForest&&) noexcept;

  // Starts the walks that the build left (see build_maternal_forest), if
  // any, on a thread of the pool. They read only the pedigree.
  void go_on_checking();
  // Waits for the walks that the build left (walking them first if they were
  // not started), and reports the cycles they found, as the build would have.
  void finish_check(Diagnostics& diagnostics);

  // Generations from the unit up to the end of its maternal line (0 for a
  // unit without mother). Valid for relevant units.
  std::int32_t depth(std::int32_t unit) const { return info(unit).depth; }

  // Query nodes: the sequenced units, the first common ancestors of any two
  // of them, and one last node that stands for nobody.
  std::int32_t query_node(std::int32_t unit) const { return info(unit).query; }
  std::int32_t node_count() const { return static_cast<std::int32_t>(node_unit_.size()); }
  std::int32_t node_unit(std::int32_t node) const { return node_unit_[node]; }
  std::int32_t nobody() const { return node_count() - 1; }
  // Place of a query node in the tour, the argument of meeting_node().
  std::int32_t tour_place(std::int32_t node) const { return euler_first_[node]; }

  // The query node of the first common maternal ancestor of two query nodes,
  // given by their tour places; nobody() when their lines do not meet.
  std::int32_t meeting_node(std::int32_t place_a, std::int32_t place_b) const {
    std::int32_t l = place_a < place_b ? place_a : place_b;
    std::int32_t r = place_a < place_b ? place_b : place_a;
    const unsigned span = static_cast<unsigned>(r - l + 1);
    const int level = 31 - __builtin_clz(span);
    const std::int64_t* row = sparse_.data() + level_start_[level];
    const std::int64_t x = row[l];
    const std::int64_t y = row[r - (1 << level) + 1];
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x < y ? x : y));
  }
  // Length of the tour: the tour places are 0 to tour_length() - 1.
  std::int32_t tour_length() const {
    return level_start_.size() > 1 ? static_cast<std::int32_t>(level_start_[1])
                                   : static_cast<std::int32_t>(sparse_.size());
  }
  // meeting_node(place, x) for every tour place x, into `out`; one pass over
  // the tour, for a query node that meets many others.
  void meeting_row(std::int32_t place, std::vector<std::int32_t>& out) const;

  // The unit of the first common maternal ancestor of two sequenced units, or 0.
  std::int32_t common_ancestor(std::int32_t unit_a, std::int32_t unit_b) const {
    return node_unit(meeting_node(tour_place(query_node(unit_a)), tour_place(query_node(unit_b))));
  }

  // Number of h_list positions whose unit lies in the unit's maternal
  // subtree (the unit itself and its maternal descendants).
  std::int32_t sequenced_below(std::int32_t unit) const { return info(unit).below; }
  // Number of h_list positions in the unit's maternal tree.
  std::int32_t sequenced_in_tree(std::int32_t unit) const { return info_[info(unit).root].below; }
  // Place of a relevant unit in relevant(), and one past the place of its
  // last maternal descendant: the subtree of a unit is that stretch.
  std::int32_t preorder(std::int32_t unit) const { return info(unit).preorder; }
  std::int32_t subtree_end(std::int32_t unit) const { return info(unit).end; }
  // The relevant units: every unit on the maternal line of a sequenced
  // unit, in preorder (none when built without ForestOptions::preorder).
  const std::vector<std::int32_t>& relevant() const { return relevant_; }
  // The unit at the top of a relevant unit's maternal line.
  std::int32_t root_unit(std::int32_t unit) const {
    return slot_unit_[static_cast<std::size_t>(info(unit).root)];
  }

  // The relevant units by their slots, 0 to slot_count() - 1, in unit
  // order, with or without the preorder.
  std::int32_t slot_count() const { return static_cast<std::int32_t>(info_.size()); }
  std::int32_t slot_unit(std::int32_t slot) const {
    return slot_unit_[static_cast<std::size_t>(slot)];
  }
  // Whether some sequenced record lies in the slot's maternal subtree and
  // another in the rest of its maternal tree.
  bool splits_tree(std::int32_t slot) const {
    const Info& i = info_[static_cast<std::size_t>(slot)];
    return i.below >= 1 && info_[static_cast<std::size_t>(i.root)].below - i.below >= 1;
  }
  // The slot of the top of the maternal line of h_list position p: two
  // positions have the same exactly when their lines meet.
  std::int32_t tree_at(std::size_t position) const { return tree_at_[position]; }

 private:
  friend MaternalForest build_maternal_forest(const Pedigree&, Diagnostics&, WorkerPool&,
                                              const ForestOptions&);
  bool check_cycles(const Pedigree& pedigree, Diagnostics& diagnostics,
                    const ForestOptions& options);
  // The check for a large table: every line is settled in shares first,
  // then the relevant units are taken in shares too. False, with nothing
  // kept, when a sequenced unit's line is not clean; the walks in order
  // then tell why.
  bool settle_first(const Pedigree& pedigree, Shares& shares, Diagnostics& diagnostics);
  void number_units(const Pedigree& pedigree);
  // The same for the relevant units as `mark` holds them (clean), on the
  // pool: slots in unit order, the daughters of each unit in slot order.
  void number_in_shares(const Pedigree& pedigree, const std::uint8_t* mark, Shares& shares);
  // Their places in preorder and relevant_, from the levels of the slots
  // (by_level: the slots level by level from the top, level_start: where
  // each level begins) and their daughter counts.
  void place_in_preorder(Shares& shares, const std::vector<std::size_t>& level_start,
                         const ZeroedArray<std::int32_t>& by_level);
  void build_query_tree(const Pedigree& pedigree);

  const Pedigree* pedigree_ = nullptr;
  WorkerPool* pool_ = nullptr;

  std::vector<std::int32_t> relevant_;  // in preorder of the maternal forest
  // What is known of a relevant unit, in its compact slot.
  struct Info {
    std::int32_t depth = 0;
    std::int32_t root = 0;      // slot of the top of its maternal line
    std::int32_t preorder = 0;  // place in relevant_
    std::int32_t end = 0;       // one past the place of its last descendant
    std::int32_t below = 0;     // h_list positions in its maternal subtree
    std::int32_t query = -1;    // its query node, if it has one (see place_in_preorder)
    std::int32_t mother = -1;   // slot of its mother; -1 at the top of its line
  };
  Info& info(std::int32_t unit) { return info_[compact_[static_cast<std::size_t>(unit)] - 1]; }
  const Info& info(std::int32_t unit) const {
    return info_[compact_[static_cast<std::size_t>(unit)] - 1];
  }
  ZeroedArray<std::int32_t> compact_;  // per unit: compact slot + 1; 0 when not relevant
  ZeroedArray<Info> info_;
  ZeroedArray<std::int32_t> slot_unit_;  // per slot: its unit
  std::vector<std::int32_t> tree_at_;    // per h_list position: the slot of its line's top
  bool numbered_ = false;                // the relevant units have their slots and places
  bool keep_order_ = true;               // ForestOptions::preorder
  std::vector<std::int32_t> node_unit_;  // per query node
  std::vector<std::int32_t> euler_first_;
  std::vector<std::int64_t> sparse_;      // (depth << 32 | node) minima, level by level
  std::vector<std::size_t> level_start_;  // where each level begins in sparse_
  struct RestOfCheck;
  std::unique_ptr<RestOfCheck> rest_;  // the walks under way, if any
};

// Walks every maternal line of the pedigree and builds the forest of the
// sequenced units' lines. Reports each cycle of mother links; a cycle on a
// sequenced individual's line ends the run (RunError) once every such
// cycle is reported. In a large table, once the sequenced individuals'
// lines are found clean, the other lines are left for go_on_checking(),
// which walks them on the pool while the caller goes on; finish_check()
// waits for them and reports their cycles. The pedigree and the pool must
// outlive the forest.
MaternalForest build_maternal_forest(const Pedigree& pedigree, Diagnostics& diagnostics,
                                     WorkerPool& pool, const ForestOptions& options = {});

}  // namespace matriline
