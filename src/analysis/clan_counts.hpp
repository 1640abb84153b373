// Maternal clans and haplotype groups of the sequenced records. Two
// sequenced records have a first common maternal ancestor exactly when
// their maternal lines end at the same top unit (they are in one maternal
// clan), so every conflict count, every counter of the comparison and every
// pruning choice follows from how many records of each haplotype each clan
// holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/haplotype_relation.hpp"
#include "analysis/maternal_forest.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class WorkerPool;

// How the haplotype groups (the records of one clan with one haplotype
// code) of each clan compare, and what follows from it per group and per
// position, kept in memory linear in the groups. The groups of a clan with
// one key (strings the model reads alike) form a class and match; two
// classes compare through the run's relation, which answers at once under
// haplogroup (a walk of the nesting), and under variants through the list
// of classes that each class does not conflict with, found by shared keys.
// Pairs of groups of different clans are never decided: their records have
// no common ancestor, and only whether they read alike is shown, from their
// keys.
struct ClanRelation {
  std::vector<std::int32_t> key;    // per group: its string's key number (see key())
  std::vector<std::int32_t> code;   // per group: its haplotype code
  std::vector<std::int32_t> klass;  // per group: its class, numbered clan by clan
  // Per class: where the classes it does not conflict with (ascending, with
  // the outcome) stand in `near`, from near_begin to near_end - 1; a
  // near_begin of -1 (with a near_end of -2) asks the relation instead.
  struct Near {
    std::int32_t klass;
    Outcome outcome;
  };
  std::vector<std::int64_t> near_begin, near_end;
  std::vector<Near> near;
  std::shared_ptr<const HaplotypeRelation::Core> core;
  // Per group: the clan's records in groups it conflicts with, and in
  // groups it is unresolved with.
  std::vector<std::int64_t> conflicting, unresolved;
  // Per h_list position: records after it in its clan's member order that
  // it conflicts with.
  std::vector<std::int64_t> conflicting_after;
  std::int64_t unresolved_pairs = 0;
  bool decided = false;  // false under exact, where nothing is kept

  bool empty() const { return !decided; }
  // Two groups of one clan.
  Outcome between(std::int32_t a, std::int32_t b) const {
    const std::int32_t ka = klass[static_cast<std::size_t>(a)];
    const std::int32_t kb = klass[static_cast<std::size_t>(b)];
    if (ka == kb) return Outcome::match;
    const std::int64_t begin = near_begin[static_cast<std::size_t>(ka)];
    const std::int64_t end = near_end[static_cast<std::size_t>(ka)];
    if (begin == end) return Outcome::conflict;
    if (begin < 0)
      return core->between(code[static_cast<std::size_t>(a)], code[static_cast<std::size_t>(b)]);
    const Near* first = near.data() + begin;
    const Near* last = near.data() + end;
    const Near* at = std::lower_bound(first, last, kb,
                                      [](const Near& n, std::int32_t k) { return n.klass < k; });
    return at != last && at->klass == kb ? at->outcome : Outcome::conflict;
  }
  bool conflict(std::int32_t a, std::int32_t b) const { return between(a, b) == Outcome::conflict; }
};

// The h_list positions grouped by clan, and within a clan by haplotype
// code: a group is the positions of one clan with one code. Under exact
// every two groups of a clan conflict; under a model the clan's relation
// says which. Seven int32 per position, nothing per pair.
struct ClanCounts {
  // Per position.
  std::vector<std::int32_t> clan;            // clans numbered by their first position
  std::vector<std::int32_t> group;           // groups numbered by their first position
  std::vector<std::int32_t> place;           // its entry in `members`
  std::vector<std::int32_t> place_in_group;  // positions of its group before it
  // The positions of each clan, ascending: clan c holds the entries
  // clan_start[c] to clan_start[c + 1] - 1 of `members`.
  std::vector<std::int32_t> clan_start;
  std::vector<std::int32_t> members;
  std::vector<std::int32_t> member_group;  // per entry of `members`: the position's group
  // Per entry of `members`: one past the last entry of the run of entries
  // of the same group that it lies in, within its clan.
  std::vector<std::int32_t> run_end;
  // Per group.
  std::vector<std::int32_t> group_clan;
  std::vector<std::int32_t> group_size;
  // Under a model other than exact, the outcomes between the groups of each
  // clan; empty under exact, where every two groups of a clan conflict.
  ClanRelation relation;

  std::int32_t clan_size(std::int32_t c) const { return clan_start[c + 1] - clan_start[c]; }
  bool modelled() const { return !relation.empty(); }
  // Whether two groups of one clan conflict.
  bool conflict(std::int32_t a, std::int32_t b) const {
    return relation.empty() ? a != b : relation.conflict(a, b);
  }
  // The conflict partners of a position: the other groups of its clan, or
  // those it conflicts with under the model.
  std::int64_t partners(std::int64_t position) const {
    if (modelled()) return relation.conflicting[static_cast<std::size_t>(group[position])];
    return clan_size(clan[position]) - group_size[group[position]];
  }
  // Its partners at later positions.
  std::int64_t partners_after(std::int64_t position) const;
  // Its partners among the entries `begin` to `end` - 1 of its clan's
  // stretch of `members` (-1: from the clan's first, to its last), in
  // ascending order, into `out` (emptied first).
  void list_partners(std::int64_t position, std::vector<std::int32_t>& out, std::int64_t begin = -1,
                     std::int64_t end = -1) const;
};

// Groups the h_list positions over the forest (which needs no pair
// queries). Linear in the positions; under a relation other than exact, the
// clans' relations are decided too: in about n log n for n groups of a
// clan under haplogroup, and under variants in time that grows with the
// pairs of classes that do not conflict. Labels that the nesting walk
// cannot answer for, lists with ambiguity codes, and clans whose close
// pairs would be too many to list are compared pair by pair instead, in
// time quadratic in their clan's groups, still in linear memory.
ClanCounts count_clans(const Pedigree& pedigree, const MaternalForest& forest,
                       const HaplotypeRelation& relation, WorkerPool& pool);

}  // namespace matriline
