// The conflicting pairs of the clan counts (and, under a model other than
// exact, the unresolved ones), found in pair order without a scan of all
// pairs, with their first common ancestors: for a listing of the ERROR and
// UNRESOLVED records alone.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/clan_counts.hpp"
#include "analysis/maternal_forest.hpp"
#include "model/pedigree.hpp"

namespace matriline {

// A conflicting (or unresolved) pair as the pair records list it.
struct ConflictPair {
  std::int32_t entry;   // the later position's entry in ClanCounts::members
  std::int32_t k;       // the later position
  std::int32_t up;      // generations from the earlier one up to their first common ancestor
  std::int32_t weight;  // path length through it
  bool unresolved;      // under a model: neither a match nor a conflict
};

// The conflicting and unresolved pairs of each position with later ones,
// with their first common ancestors: each ancestor is the nearest one on the
// earlier position's line whose maternal subtree holds the later position's
// unit.
class ConflictPairs {
 public:
  ConflictPairs(const Pedigree& pedigree, const MaternalForest& forest, const ClanCounts& counts);
  // The maternal line of a position, from its unit up: the ancestor of a
  // pair is unit[up].
  struct Line {
    std::vector<std::int32_t> unit, first, end;
  };
  // The pairs (j, k), k > j, ascending in k, into `out` (emptied first),
  // and j's line into `line`; only the partners among the entries `begin`
  // to `end` - 1 of the clan's members when those are given (-1: all after
  // j). Any thread may call it.
  void after(std::int64_t j, std::vector<ConflictPair>& out, Line& line, std::int64_t begin = -1,
             std::int64_t end = -1) const;
  const ClanCounts& counts() const { return counts_; }
  // The pairs that after() lists for position j.
  std::int64_t listed_after(std::int64_t j) const {
    return listed_after_.empty() ? counts_.partners_after(j)
                                 : listed_after_[static_cast<std::size_t>(j)];
  }
  // Whether position p is in any listed pair.
  bool listed(std::int64_t p) const {
    return counts_.partners(p) != 0 ||
           (counts_.modelled() &&
            counts_.relation.unresolved[static_cast<std::size_t>(counts_.group[p])] != 0);
  }

 private:
  const Pedigree& pedigree_;
  const MaternalForest& forest_;
  const ClanCounts& counts_;
  // Per entry of `members`, so that a clan's partners are read in one
  // stretch: the preorder place and the depth of the position's unit.
  std::vector<std::int32_t> first_;
  std::vector<std::int32_t> depth_;
  // Per position, when some pairs are unresolved: its listed pairs with later
  // positions; empty when they are its conflicts alone.
  std::vector<std::int64_t> listed_after_;
};

}  // namespace matriline
