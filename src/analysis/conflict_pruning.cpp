// Conflict pruning over a max tree of open conflict counts, which picks the
// same unit as a scan of h_list from its start would.
#include "analysis/conflict_pruning.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>
#include <vector>

#include "platform/tuning.hpp"

namespace matriline {

namespace {

// Max over leaves of (count, earliest leaf); leaves are the distinct units of
// h_list in order of their first position.
class OpenCounts {
 public:
  explicit OpenCounts(std::size_t leaves)
      : size_(std::bit_ceil(leaves < 1 ? std::size_t{1} : leaves)) {
    tree_.assign(2 * size_, std::numeric_limits<std::int64_t>::min());
  }
  void set(std::size_t leaf, std::int32_t count) {
    std::size_t i = size_ + leaf;
    tree_[i] = key(leaf, count);
    // Stop where a node keeps its value: nothing above it changes either.
    for (i /= 2; i >= 1; i /= 2) {
      const std::int64_t best = std::max(tree_[2 * i], tree_[2 * i + 1]);
      if (tree_[i] == best) break;
      tree_[i] = best;
    }
  }
  // Changes a leaf without its ancestors; rebuild() then brings them up to
  // date, in one pass, for any number of changed leaves.
  void set_only(std::size_t leaf, std::int32_t count) { tree_[size_ + leaf] = key(leaf, count); }
  void rebuild() {
    for (std::size_t i = size_; i-- > 1;) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
  }
  std::size_t leaves() const { return size_; }
  // The leaves other than `skip` whose count is `count`, the largest one,
  // earliest first: a descent into the subtrees whose largest count it is.
  // Stops past `cap` of them, which tells that there are more.
  void leaves_at_best(std::int64_t count, std::size_t skip, std::size_t cap,
                      std::vector<std::size_t>& out) const {
    out.clear();
    std::vector<std::size_t> stack{1};
    while (!stack.empty() && out.size() <= cap) {
      const std::size_t i = stack.back();
      stack.pop_back();
      if (floor_div(tree_[i]) != count) continue;
      if (i >= size_) {
        if (i - size_ != skip) out.push_back(i - size_);
        continue;
      }
      stack.push_back(2 * i + 1);
      stack.push_back(2 * i);
    }
  }
  // The largest count, and its earliest leaf.
  std::int64_t best_count() const { return floor_div(tree_[1]); }
  std::size_t best_leaf() const {
    return static_cast<std::size_t>(4294967295LL - (tree_[1] - best_count() * 4294967296LL));
  }

 private:
  static std::int64_t key(std::size_t leaf, std::int32_t count) {
    return static_cast<std::int64_t>(count) * 4294967296LL +
           (4294967295LL - static_cast<std::int64_t>(leaf));
  }
  static std::int64_t floor_div(std::int64_t key) {
    std::int64_t q = key / 4294967296LL;
    if (key % 4294967296LL < 0) --q;
    return q;
  }
  std::size_t size_;
  std::vector<std::int64_t> tree_;
};

}  // namespace

Pruning prune_conflicts(const Pedigree& pedigree, const Comparison& c,
                        std::vector<std::int32_t> misplaced, const PruningOptions& options) {
  Pruning result;
  result.misplaced = std::move(misplaced);
  result.misplaced.clear();

  // Distinct units in order of first position, and the positions of each.
  // The positions are grouped by unit through a sort of h_list rather than
  // a table over all units: a large pedigree has few sequenced units.
  const std::size_t h = pedigree.h_list.size();
  std::vector<std::int32_t> by_unit(h);
  for (std::size_t p = 0; p < h; ++p) by_unit[p] = static_cast<std::int32_t>(p);
  std::sort(by_unit.begin(), by_unit.end(), [&](std::int32_t a, std::int32_t b) {
    const std::int32_t ua = pedigree.h_list[a];
    const std::int32_t ub = pedigree.h_list[b];
    return ua != ub ? ua < ub : a < b;
  });
  // Each unit's run of positions in by_unit, by the run's first position.
  std::vector<std::pair<std::int32_t, std::size_t>> runs;  // (first position, start in by_unit)
  for (std::size_t i = 0; i < h; ++i)
    if (i == 0 || pedigree.h_list[by_unit[i]] != pedigree.h_list[by_unit[i - 1]])
      runs.emplace_back(by_unit[i], i);
  std::sort(runs.begin(), runs.end());
  if (runs.empty()) return result;
  std::vector<std::int32_t> leaf_unit(runs.size());
  std::vector<std::vector<std::int32_t>> positions(runs.size());
  // The leaf of each position's unit, for the partners' updates.
  std::vector<std::int32_t> leaf_at(h);
  for (std::size_t leaf = 0; leaf < runs.size(); ++leaf) {
    const std::size_t start = runs[leaf].second;
    const std::int32_t unit = pedigree.h_list[by_unit[start]];
    leaf_unit[leaf] = unit;
    for (std::size_t i = start; i < h && pedigree.h_list[by_unit[i]] == unit; ++i) {
      positions[leaf].push_back(by_unit[i]);
      leaf_at[by_unit[i]] = static_cast<std::int32_t>(leaf);
    }
  }

  // The units' open counts, by leaf while pruning: a small array instead of
  // a unit table; the comparison's counts stay as they were.
  std::vector<std::int32_t> count_of(leaf_unit.size());
  OpenCounts open(leaf_unit.size());
  for (std::size_t leaf = 0; leaf < leaf_unit.size(); ++leaf) {
    count_of[leaf] = c.conflict_count[leaf_unit[leaf]];
    open.set(leaf, count_of[leaf]);
  }

  std::vector<std::size_t> tied_leaves;
  while (open.best_count() > 0) {
    const std::int64_t best = open.best_count();
    const std::size_t leaf = open.best_leaf();
    const std::int32_t unit = leaf_unit[leaf];
    result.misplaced.push_back(unit);
    result.open_at_removal.push_back(best);
    if (options.ties) {
      open.leaves_at_best(best, leaf, ties_kept, tied_leaves);
      const bool more = tied_leaves.size() > ties_kept;
      if (more) tied_leaves.pop_back();
      std::vector<std::int32_t> tied;
      for (std::size_t t : tied_leaves) tied.push_back(leaf_unit[t]);
      result.tied_with.push_back(std::move(tied));
      result.more_tied.push_back(more);
    }
    if (!result.first_removed_set) {
      result.first_removed_set = true;
      result.first_removed_id = pedigree.ID_table[unit];
      result.first_removed_unit = unit;
    }
    ++result.removed_count;

    count_of[leaf] = 0;
    // Every conflicting pair of positions held by the unit closes: a unit
    // sampled in several records leaves no count behind in its partners.
    std::size_t partners = 0;
    for (std::int32_t p : positions[leaf])
      if (static_cast<std::size_t>(p) < c.conflict_partners.size())
        partners += c.conflict_partners[p].size();
    // Past a share of the leaves, one pass over the tree costs less than a
    // climb per partner.
    const bool in_one_pass = partners * tuning::one_pass_share > open.leaves();
    if (in_one_pass)
      open.set_only(leaf, 0);
    else
      open.set(leaf, 0);
    for (std::int32_t p : positions[leaf]) {
      if (static_cast<std::size_t>(p) >= c.conflict_partners.size()) continue;
      for (std::int32_t k : c.conflict_partners[p]) {
        const std::size_t partner_leaf = static_cast<std::size_t>(leaf_at[k]);
        const std::int32_t count = --count_of[partner_leaf];
        if (in_one_pass)
          open.set_only(partner_leaf, count);
        else
          open.set(partner_leaf, count);
      }
    }
    if (in_one_pass) open.rebuild();
  }
  return result;
}

}  // namespace matriline
